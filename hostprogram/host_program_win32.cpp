#include "HostProgram.h"

#include <stdarg.h>

#include "HighSpeedTimerPlugin.h"

extern "C" {
__declspec(dllimport) void* __stdcall LoadLibraryA(const char* fileName);
__declspec(dllimport) void* __stdcall GetProcAddress(void* module, const char* name);
__declspec(dllimport) int __stdcall FreeLibrary(void* module);
__declspec(dllimport) void __stdcall Sleep(unsigned long milliseconds);
__declspec(dllimport) unsigned long __stdcall GetLastError(void);
__declspec(dllimport) unsigned long __stdcall GetModuleFileNameA(void* module, char* name, unsigned long size);
__declspec(dllimport) unsigned long __stdcall GetFileAttributesA(const char* name);
__declspec(dllimport) int __cdecl sprintf(char* buffer, const char* format, ...);
__declspec(dllimport) int __cdecl _vsnprintf(char* buffer, size_t size, const char* format, va_list arguments);
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* bytes, unsigned long size, unsigned long* written,
                                              void* overlapped);
}

const char* ModuleFileName() { return ZEM_HIGHSPEEDTIMER_GUID_TEXT ".dll"; }
const char* DefaultModulePath() {
    static char path[1024];
    const unsigned long length = GetModuleFileNameA(nullptr, path, sizeof path);
    if (length == 0 || length >= sizeof path) {
        return ModuleFileName();
    }
    return FindModuleNearProgram(path, sizeof path, '\\', [](const char* file) {
        constexpr unsigned long kInvalidFileAttributes = 0xFFFFFFFFul;
        return GetFileAttributesA(file) != kInvalidFileAttributes;
    });
}

ModuleHandle OpenModule(const char* path) { return LoadLibraryA(path); }
void* FindModuleEntry(ModuleHandle module, const char* name) { return GetProcAddress(module, name); }
void CloseModule(ModuleHandle module) { FreeLibrary(module); }

const char* LastModuleError() {
    static char message[64];
    sprintf(message, "Windows error %lu", GetLastError());
    return message;
}

void SleepMilliseconds(unsigned milliseconds) { Sleep(milliseconds); }

void PrintError(const char* format, ...) {
    constexpr unsigned long kStandardError = static_cast<unsigned long>(-12);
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
    WriteFile(GetStdHandle(kStandardError), text, static_cast<unsigned long>(length), &written, nullptr);
}
