#include "Paths.h"

#include <fstream>
#include <iterator>

#include "CheckPlatform.h"

namespace hst::check {

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

std::string JoinPath(std::string_view folder, std::string_view name, char separator) {
    std::string path(folder);
    if (!path.empty() && !IsSeparator(path.back())) {
        path += separator;
    }
    path += name;
    return path;
}

std::string LastPartAsResolved(std::string_view given, std::string_view resolved) {
    const size_t cut = given.find_last_of("/\\:");
    const std::string_view last = cut == std::string_view::npos ? given : given.substr(cut + 1);
    const size_t resolvedCut = resolved.find_last_of("/\\:");
    const std::string_view resolvedLast =
        resolvedCut == std::string_view::npos ? resolved : resolved.substr(resolvedCut + 1);
    if (last.empty() || last == "." || last == ".." || resolvedLast.empty() || last == resolvedLast ||
        !SameModuleName(last.substr(0, resolvedLast.size()), resolvedLast) ||
        last.find_first_not_of(". ", resolvedLast.size()) != std::string_view::npos) {
        return std::string(given);
    }
    return std::string(given.substr(0, given.size() - last.size())) + std::string(last.substr(0, resolvedLast.size()));
}

std::string LoadedFileAsPath(std::string_view reported) {
    if (reported.size() > 4 && SameModuleName(reported.substr(0, 4), "UNC\\")) {
        return "\\\\" + std::string(reported.substr(4));
    }
    if (reported.size() > 4 && reported.substr(0, 4) == "\\??\\") {
        return LoadedFileAsPath(reported.substr(4));
    }
    return std::string(reported);
}

std::string FolderOf(std::string_view path) {
    const size_t slash = path.find_last_of("/\\");
    if (slash == std::string_view::npos) {
        return ".";
    }
    // A drive's root keeps its separator: "Q:" alone is the drive's current folder.
    const bool driveRoot = slash == 2 && path[1] == ':';
    return std::string(path.substr(0, slash > 0 && !driveRoot ? slash : slash + 1));
}

std::string PastedPath(std::string_view path) {
    // cmd's operators and quoting, PowerShell's, and what a POSIX shell expands.
    constexpr std::string_view kSpecial = " \t&|<>^()%!;,=`'\"$@{}[]#~*?";
    if (!path.empty() && path.find_first_of(kSpecial) == std::string_view::npos) {
        return std::string(path);
    }
    std::string_view inside = path;
    while (inside.size() > 1 && IsSeparator(inside.back()) && !(inside.size() == 3 && inside[1] == ':')) {
        inside.remove_suffix(1);
    }
    return "\"" + std::string(inside) + "\"";
}

std::optional<std::vector<uint8_t>> ReadBytes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad()) {
        return std::nullopt;
    }
    return bytes;
}

bool SameModuleName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> Files::FindInFolder(const std::string& folder, std::string_view name) const {
    std::string path = JoinPath(folder, name, Separator());
    return KindOf(path) == PathKind::kFile ? std::optional<std::string>(std::move(path)) : std::nullopt;
}

}  // namespace hst::check
