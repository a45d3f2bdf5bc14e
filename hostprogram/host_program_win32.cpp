#include "HostProgram.h"

#include <stdarg.h>
#include <stdint.h>

#include "HighSpeedTimerIdentity.h"

#include "Win32Api.h"

const char* ModuleFileName() { return ZEM_HIGHSPEEDTIMER_GUID_TEXT ".dll"; }
const char* DefaultModulePath() {
    static char path[1024];
    const unsigned long length = GetModuleFileNameA(nullptr, path, sizeof path);
    if (length == 0 || length >= sizeof path) {
        return ModuleFileName();
    }
    return FindModuleNearProgram(path, sizeof path, '\\', [](const char* file) {
        return GetFileAttributesA(file) != win32::kInvalidFileAttributes;
    });
}

namespace hst_host_program_wide {  // named: see HostProgram.h

constexpr unsigned kUtf8 = 65001;  // CP_UTF8

// 'utf8' as UTF-16 in 'wide' (kLoadPathSize characters); false when it does not fit.
bool Widen(const char* utf8, wchar_t* wide) {
    const int length = MultiByteToWideChar(kUtf8, 0, utf8, -1, wide, static_cast<int>(kLoadPathSize));
    return length > 0;
}

}  // namespace hst_host_program_wide

void Utf8Arguments(int* argc, char*** argv) {
    using namespace hst_host_program_wide;
    int count = 0;
    wchar_t** wide = nullptr;
    char** env = nullptr;
    HstWideStartupInfo info = {0};
    if (__wgetmainargs(&count, &wide, reinterpret_cast<wchar_t***>(&env), 0, &info) != 0 || count != *argc) {
        return;
    }
    char** arguments = static_cast<char**>(malloc(sizeof(char*) * static_cast<size_t>(count + 1)));
    if (arguments == nullptr) {
        return;
    }
    for (int i = 0; i < count; ++i) {
        const int size = WideCharToMultiByte(kUtf8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        arguments[i] = size > 0 ? static_cast<char*>(malloc(static_cast<size_t>(size))) : nullptr;
        if (arguments[i] == nullptr ||
            WideCharToMultiByte(kUtf8, 0, wide[i], -1, arguments[i], size, nullptr, nullptr) == 0) {
            return;  // what was given stays: the program's own arguments, as the runtime split them
        }
    }
    arguments[count] = nullptr;
    *argv = arguments;  // kept for the program's life
}

ModuleHandle OpenModule(const char* path) {
    wchar_t wide[kLoadPathSize];
    return hst_host_program_wide::Widen(path, wide) ? LoadLibraryW(wide) : LoadLibraryA(path);
}

ModuleHandle OpenModuleWithItsFolder(const char* path) {
    // The altered search looks beside the module but not beside the program, where the demo keeps
    // its stand-in core library: what it cannot find there, the standard search (the program's
    // folder first) may.
    wchar_t wide[kLoadPathSize];
    wchar_t full[kLoadPathSize];
    if (!hst_host_program_wide::Widen(path, wide)) {
        return nullptr;
    }
    // A bare name is a file in the current folder when one is there, and then loaded by its full
    // path, so that its DLLs come from beside it too; otherwise the standard search finds it (for a
    // bare name the altered search is undefined).
    const bool hasFolder = strrchr(path, '\\') != nullptr || strrchr(path, '/') != nullptr;
    if (!hasFolder && GetFileAttributesW(wide) == win32::kInvalidFileAttributes) {
        return OpenModule(path);
    }
    // The altered search starts from the module's folder only for a full path written with
    // backslashes (with '/' or a relative path its search is undefined: Wine takes the program's).
    const unsigned long length = GetFullPathNameW(wide, kLoadPathSize, full, nullptr);
    const wchar_t* named = length > 0 && length < kLoadPathSize ? full : wide;
    ModuleHandle module = LoadLibraryExW(named, nullptr, win32::kLoadWithAlteredSearchPath);
    return module != nullptr ? module : LoadLibraryW(wide);
}

void* FindModuleEntry(ModuleHandle module, const char* name) { return GetProcAddress(module, name); }
const char* LoadedCoreLibrary() {
    static char path[kLoadPathSize * 3];  // UTF-8 takes up to 3 bytes for a UTF-16 unit
    wchar_t wide[kLoadPathSize];
    void* core = GetModuleHandleA("Velkor.dll");
    const unsigned long length = core == nullptr ? 0 : GetModuleFileNameW(core, wide, kLoadPathSize);
    if (length == 0 || length >= kLoadPathSize ||
        WideCharToMultiByte(hst_host_program_wide::kUtf8, 0, wide, -1, path, sizeof path, nullptr, nullptr) == 0) {
        return nullptr;
    }
    return path;
}
void CloseModule(ModuleHandle module) { FreeLibrary(module); }

namespace hst_host_program_win32 {  // named: see HostProgram.h

// The system's text with its inserts left in (FORMAT_MESSAGE_IGNORE_INSERTS: the loader's texts
// take the file as %1, and FormatMessage has no arguments to put there): %1 becomes 'file', any
// other insert a question mark.
void FillInserts(const char* text, const char* file, char* out, size_t size) {
    size_t used = 0;
    auto put = [&](char c) {
        if (used + 1 < size) {
            out[used++] = c;
        }
    };
    for (const char* c = text; *c != '\0'; ++c) {
        if (c[0] == '%' && c[1] >= '1' && c[1] <= '9') {
            for (const char* f = c[1] == '1' ? file : "?"; *f != '\0'; ++f) {
                put(*f);
            }
            ++c;
        } else {
            put(*c);
        }
    }
    out[used] = '\0';
}

}  // namespace hst_host_program_win32

const char* LastModuleError(const char* file) {
    using namespace hst_host_program_win32;
    constexpr unsigned long kModuleNotFound = 126;
    constexpr unsigned long kBadImageFormat = 193;
    // ERROR_MR_MID_NOT_FOUND: what the loader's status becomes when it has no Windows error of its
    // own, an exception in the module's start-up for one (under Wine: a call of a function that a
    // DLL it imports lacks). Its text is about message files, not about the load.
    constexpr unsigned long kNoErrorForStatus = 317;
    static char message[1536];
    const unsigned long error = GetLastError();
    char text[384] = "";
    unsigned long length = FormatMessageA(win32::kFormatFromSystem | win32::kFormatIgnoreInserts, nullptr, error, 0, text, sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == ' ')) {
        text[--length] = '\0';
    }
    char filled[1024];
    FillInserts(length > 0 ? text : "no text from the system", file != nullptr ? file : "the file", filled,
                sizeof filled);
    const char* hint = "";
    if (error == kModuleNotFound) {
        hint = " (the module, or a DLL it needs such as Velkor.dll or its runtime DLL, was not found, or no file of "
               "that name could be used; put them beside the module or the program)";
    } else if (error == kBadImageFormat) {
        hint = " (the file is not a 32-bit Windows DLL)";
    } else if (error == kNoErrorForStatus) {
        strcpy(filled, "the load failed with a status that has no Windows error (an exception in the module's "
                       "start-up; under Wine, a call of a function that a DLL it imports lacks)");
    }
    sprintf(message, "Windows error %lu: %s%s", error, filled, hint);
    return message;
}

bool IsFolder(const char* path) {
    constexpr unsigned long kInvalidFileAttributes = 0xFFFFFFFFul;
    constexpr unsigned long kDirectory = 0x10;
    const size_t length = strlen(path);
    if (length > 0 && (path[length - 1] == '\\' || path[length - 1] == '/')) {
        return true;
    }
    const unsigned long attributes = GetFileAttributesA(path);
    return attributes != kInvalidFileAttributes && (attributes & kDirectory) != 0;
}

bool CanReadMemory(const void* address, size_t size) {
    // MEMORY_BASIC_INFORMATION, 32-bit layout.
    struct Region {
        void* base;
        void* allocationBase;
        unsigned long allocationProtect;
        size_t size;
        unsigned long state;
        unsigned long protect;
        unsigned long type;
    };
    constexpr unsigned long kCommitted = 0x1000;
    constexpr unsigned long kNoAccess = 0x01;
    constexpr unsigned long kGuard = 0x100;
    uintptr_t at = reinterpret_cast<uintptr_t>(address);
    const uintptr_t end = at + size;
    if (end < at) {
        return false;
    }
    // A range may span regions of different protection: each one is asked about.
    while (at < end) {
        Region region;
        if (VirtualQuery(reinterpret_cast<const void*>(at), &region, sizeof region) == 0 ||
            region.state != kCommitted || (region.protect & (kNoAccess | kGuard)) != 0 || region.protect == 0) {
            return false;
        }
        at = reinterpret_cast<uintptr_t>(region.base) + region.size;
    }
    return true;
}

void SleepMilliseconds(unsigned milliseconds) { Sleep(milliseconds); }

void PrintError(const char* format, ...) {
    fflush(nullptr);
    char text[2048];
    va_list arguments;
    va_start(arguments, format);
    int length = _vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (length < 0 || static_cast<size_t>(length) > sizeof text) {
        length = sizeof text;  // cut short: what fits is written
    }
    unsigned long written = 0;
    WriteFile(GetStdHandle(win32::kStandardError), text, static_cast<unsigned long>(length), &written, nullptr);
}
