/*
 * Puts the Windows loader, its error code and the thread sleep behind plain functions, so that the
 * code calling them needs no Windows types.
 */
#include "HostRuntime.h"

#include "HighSpeedTimerPlugin.h"

extern "C" {
__declspec(dllimport) void* __stdcall LoadLibraryA(const char* fileName);
__declspec(dllimport) void* __stdcall GetProcAddress(void* module, const char* name);
__declspec(dllimport) int __stdcall FreeLibrary(void* module);
__declspec(dllimport) void __stdcall Sleep(unsigned long milliseconds);
__declspec(dllimport) unsigned long __stdcall GetLastError(void);
__declspec(dllimport) int __cdecl sprintf(char* buffer, const char* format, ...);
}

const char* ModuleFileName() { return ZEM_HIGHSPEEDTIMER_GUID_TEXT ".dll"; }
// The Windows loader looks in the program's own folder first.
const char* DefaultModulePath() { return ModuleFileName(); }

ModuleHandle OpenModule(const char* path) { return LoadLibraryA(path); }
void* FindModuleEntry(ModuleHandle module, const char* name) { return GetProcAddress(module, name); }
void CloseModule(ModuleHandle module) { FreeLibrary(module); }

// Call this right after the failure, as a later Windows call may replace the error code; the next
// call overwrites the returned text.
const char* LastModuleError() {
    static char message[64];
    // Fits: 14 characters, at most 10 digits and the zero take 25 bytes.
    sprintf(message, "Windows error %lu", GetLastError());
    return message;
}

void SleepMilliseconds(unsigned milliseconds) { Sleep(milliseconds); }
