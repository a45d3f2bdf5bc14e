// Engine folder and file paths as Windows reads them, written any way a user may write them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hst::check {

bool IsSeparator(char c);

// 'folder', a separator unless it ends in one, and 'name'.
std::string JoinPath(std::string_view folder, std::string_view name, char separator);

// 'given' with its last part as 'resolved' (the system's full path of it) ends, where the two
// differ only by the spaces and dots that end the given part, which Windows drops from a path's
// last part; otherwise 'given' as it is. The rest keeps the user's spelling (relative, '/').
std::string LastPartAsResolved(std::string_view given, std::string_view resolved);

// A loaded library's file name as the system reports it, as a path to open: a file reached through
// a share may come as "UNC\server\share\..." (Wine gives the NT path without its "\??\"),
// which is "\\server\share\..."; "\??\C:\..." is "C:\...". Any other name as it is.
std::string LoadedFileAsPath(std::string_view reported);

// The folder part of a file's path, for advice: "." where it has none; a root ("/", "Q:\") with
// its separator.
std::string FolderOf(std::string_view path);

// A path as it goes into a command the tool suggests, so that pasted into cmd or PowerShell (or a
// POSIX shell) it is one argument: in double quotes when it holds a space or a character a shell
// treats specially, and then without a closing separator, since cmd's rules take \" as a quote
// kept in the argument.
std::string PastedPath(std::string_view path);

// The whole file, or nothing when it cannot be read.
std::optional<std::vector<uint8_t>> ReadBytes(const std::filesystem::path& path);

// ASCII comparison without regard to case, as Windows compares module names.
bool SameModuleName(std::string_view a, std::string_view b);

}  // namespace hst::check
