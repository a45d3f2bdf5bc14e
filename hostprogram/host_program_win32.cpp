#include "HostProgram.h"

#include <stdarg.h>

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

ModuleHandle OpenModule(const char* path) { return LoadLibraryA(path); }

ModuleHandle OpenModuleWithItsFolder(const char* path) {
    // Only for a path with a folder: for a bare name the flag's search is undefined.
    const bool hasFolder = strrchr(path, '\\') != nullptr || strrchr(path, '/') != nullptr;
    if (!hasFolder) {
        return LoadLibraryA(path);
    }
    // The altered search looks beside the module but not beside the program, where the demo keeps
    // its stand-in core library: what it cannot find there, the standard search (the program's
    // folder first) may.
    ModuleHandle module = LoadLibraryExA(path, nullptr, win32::kLoadWithAlteredSearchPath);
    return module != nullptr ? module : LoadLibraryA(path);
}
ModuleHandle LoadBoundToEngine(const char* modulePath, const char* engineFolder, char* engine) {
    char module[kLoadPathSize];
    if (GetFullPathNameA(engineFolder, kLoadPathSize, engine, nullptr) == 0 ||
        GetFullPathNameA(modulePath, kLoadPathSize, module, nullptr) == 0) {
        return nullptr;
    }
    SetDllDirectoryA(engine);
    ModuleHandle loaded = OpenModule(module);
    SetDllDirectoryA(nullptr);
    return loaded;
}

ModuleHandle LoadBoundToEngineW(const wchar_t* modulePath, const wchar_t* engineFolder, wchar_t* engine) {
    wchar_t module[kLoadPathSize];
    if (GetFullPathNameW(engineFolder, kLoadPathSize, engine, nullptr) == 0 ||
        GetFullPathNameW(modulePath, kLoadPathSize, module, nullptr) == 0) {
        return nullptr;
    }
    SetDllDirectoryW(engine);
    ModuleHandle loaded = LoadLibraryW(module);
    SetDllDirectoryW(nullptr);
    return loaded;
}

void* FindModuleEntry(ModuleHandle module, const char* name) { return GetProcAddress(module, name); }
void CloseModule(ModuleHandle module) { FreeLibrary(module); }

const char* LastModuleError() {
    constexpr unsigned long kModuleNotFound = 126;
    constexpr unsigned long kBadImageFormat = 193;
    static char message[640];
    const unsigned long error = GetLastError();
    char text[384] = "";
    unsigned long length = FormatMessageA(win32::kFormatFromSystem | win32::kFormatIgnoreInserts, nullptr, error, 0, text, sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == ' ')) {
        text[--length] = '\0';
    }
    const char* hint = "";
    if (error == kModuleNotFound) {
        hint = " (the module, or a DLL it needs: Velkor.dll, its runtime DLL, was not found; put them beside the "
               "module or the program)";
    } else if (error == kBadImageFormat) {
        hint = " (the file is not a 32-bit Windows DLL)";
    }
    sprintf(message, "Windows error %lu: %s%s", error, length > 0 ? text : "no text from the system", hint);
    return message;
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
