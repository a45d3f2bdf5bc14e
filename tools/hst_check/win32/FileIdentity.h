// One file or folder however its path is spelled (\\?\, '/', case, "..", short names, links):
// Windows' identity of it, its volume's serial number and its index there. Windows only.
#pragma once

#include <optional>
#include <string>

namespace hst::windows {

struct FileIdentity {
    unsigned long volume = 0;
    unsigned long indexHigh = 0;
    unsigned long indexLow = 0;
    bool operator==(const FileIdentity&) const = default;
};

// Nothing when the file or folder cannot be opened.
std::optional<FileIdentity> IdentityOf(const std::string& utf8Path);

// Whether two paths name one file or folder; false when either cannot be opened.
bool SameFile(const std::string& a, const std::string& b);

}  // namespace hst::windows
