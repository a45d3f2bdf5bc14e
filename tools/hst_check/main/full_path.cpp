#include "FullPath.h"

#if defined(_WIN32)
#  include "WindowsHeaders.h"

#  include "WideText.h"
#else
#  include <filesystem>
#  include <system_error>
#endif

namespace hst {

std::string FullPath(std::string_view typed) {
    if (typed.empty()) {
        return {};
    }
#if defined(_WIN32)
    const std::wstring wide = windows::Widen(typed);
    std::wstring full(260, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        const unsigned long length =
            GetFullPathNameW(wide.c_str(), static_cast<unsigned long>(full.size()), full.data(), nullptr);
        if (length == 0) {
            return std::string(typed);
        }
        if (length < full.size()) {
            full.resize(length);
            return windows::Narrow(full);
        }
        full.assign(length, L'\0');  // the size it needs, its terminating zero included
    }
    return std::string(typed);
#else
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(typed), error);
    if (error) {
        return std::string(typed);
    }
    std::string full = absolute.lexically_normal().string();
    // lexically_normal keeps a closing separator as an empty last part ("a/b/"): kept, as typed;
    // but "a/b/." is "a/b/" by it, which was not typed with one.
    if (full.size() > 1 && full.back() == '/' && typed.back() != '/') {
        full.pop_back();
    }
    return full;
#endif
}

}  // namespace hst
