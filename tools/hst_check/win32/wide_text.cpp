#include "WideText.h"

#include <io.h>
#include "WindowsHeaders.h"

namespace hst::windows {

namespace {

constexpr unsigned kUtf8 = CP_UTF8;

}  // namespace

std::wstring Widen(std::string_view utf8) {
    if (utf8.empty()) {
        return {};
    }
    const int size = static_cast<int>(utf8.size());
    const int length = MultiByteToWideChar(kUtf8, 0, utf8.data(), size, nullptr, 0);
    std::wstring wide(static_cast<size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0) {
        MultiByteToWideChar(kUtf8, 0, utf8.data(), size, wide.data(), length);
    }
    return wide;
}

std::string Narrow(std::wstring_view utf16) {
    if (utf16.empty()) {
        return {};
    }
    const int size = static_cast<int>(utf16.size());
    const int length = WideCharToMultiByte(kUtf8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(length > 0 ? length : 0), '\0');
    if (length > 0) {
        WideCharToMultiByte(kUtf8, 0, utf16.data(), size, narrow.data(), length, nullptr, nullptr);
    }
    return narrow;
}

std::vector<std::string> Arguments(int argc, wchar_t** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.push_back(Narrow(argv[i]));
    }
    return arguments;
}

bool IsConsole(std::FILE* stream) {
    unsigned long mode = 0;
    return GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))), &mode) != 0;
}

void Write(std::FILE* stream, std::string_view utf8) {
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    unsigned long mode = 0;
    if (GetConsoleMode(handle, &mode) != 0) {
        std::fflush(stream);
        const std::wstring wide = Widen(utf8);
        unsigned long written = 0;
        WriteConsoleW(handle, wide.data(), static_cast<unsigned long>(wide.size()), &written, nullptr);
        return;
    }
    std::fwrite(utf8.data(), 1, utf8.size(), stream);
}

}  // namespace hst::windows
