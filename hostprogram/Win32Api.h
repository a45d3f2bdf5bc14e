// The Windows functions the images built without a C++ runtime call (the demo, the benchmarks,
// the Windows test programs and hostprogram/'s own Windows parts), declared here under their
// Windows names and signatures (stdcall, imported from kernel32.dll), since those images have no
// Windows SDK's headers. The tools, built with mingw-w64, take its <windows.h> instead
// (tools/hst_check/win32/WindowsHeaders.h); no source takes both. Handles are void*, DWORDs
// unsigned long, BOOLs int.
#pragma once

#if !defined(_WIN32)
#  error "Win32Api.h declares Windows functions"
#endif

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

extern "C" {
// Modules.
__declspec(dllimport) void* __stdcall LoadLibraryA(const char* fileName);
__declspec(dllimport) void* __stdcall LoadLibraryExA(const char* fileName, void* file, unsigned long flags);
__declspec(dllimport) void* __stdcall GetModuleHandleA(const char* name);
__declspec(dllimport) void* __stdcall GetProcAddress(void* module, const char* name);
__declspec(dllimport) int __stdcall FreeLibrary(void* module);
__declspec(dllimport) unsigned long __stdcall GetModuleFileNameA(void* module, char* name, unsigned long size);
// Files and paths.
__declspec(dllimport) unsigned long __stdcall GetFileAttributesA(const char* name);
__declspec(dllimport) unsigned long __stdcall GetFullPathNameA(const char* name, unsigned long size, char* full,
                                                             char** filePart);
// Errors and messages.
__declspec(dllimport) unsigned long __stdcall GetLastError(void);
__declspec(dllimport) unsigned long __stdcall FormatMessageA(unsigned long flags, const void* source, unsigned long id,
                                                             unsigned long language, char* buffer, unsigned long size,
                                                             va_list* arguments);
// Text: UTF-8 and UTF-16.
__declspec(dllimport) int __stdcall MultiByteToWideChar(unsigned codePage, unsigned long flags, const char* text,
                                                        int size, wchar_t* wide, int wideSize);
__declspec(dllimport) int __stdcall WideCharToMultiByte(unsigned codePage, unsigned long flags, const wchar_t* wide,
                                                        int wideSize, char* text, int size, const char* fallback,
                                                        int* usedFallback);
// Wide-character forms of the file and module functions, for names outside the ANSI code page.
__declspec(dllimport) unsigned long __stdcall GetFileAttributesW(const wchar_t* name);
__declspec(dllimport) unsigned long __stdcall GetFullPathNameW(const wchar_t* name, unsigned long size, wchar_t* full,
                                                             wchar_t** filePart);
__declspec(dllimport) unsigned long __stdcall GetModuleFileNameW(void* module, wchar_t* name, unsigned long size);
__declspec(dllimport) void* __stdcall LoadLibraryW(const wchar_t* fileName);
__declspec(dllimport) void* __stdcall LoadLibraryExW(const wchar_t* fileName, void* file, unsigned long flags);
// The C runtime's UTF-16 arguments (msvcrt.dll and its successors export it).
struct HstWideStartupInfo {
    int newMode;
};
__declspec(dllimport) int __cdecl __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expandWildcards,
                                                 HstWideStartupInfo* info);
// Console, files and waits.
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* bytes, unsigned long size, unsigned long* written,
                                              void* overlapped);
__declspec(dllimport) int __stdcall CloseHandle(void* handle);
__declspec(dllimport) unsigned long __stdcall WaitForSingleObject(void* handle, unsigned long milliseconds);
// Memory and time.
__declspec(dllimport) int __stdcall VirtualProtect(void* address, unsigned long size, unsigned long protection,
                                                   unsigned long* old);
__declspec(dllimport) size_t __stdcall VirtualQuery(const void* address, void* information, size_t size);
__declspec(dllimport) void __stdcall Sleep(unsigned long milliseconds);
__declspec(dllimport) unsigned long __stdcall GetTickCount(void);
__declspec(dllimport) int __stdcall QueryPerformanceCounter(long long* count);
__declspec(dllimport) int __stdcall QueryPerformanceFrequency(long long* frequency);
// Threads and the process's memory (the Windows test programs).
typedef unsigned long(__stdcall* Win32ThreadStart)(void* argument);
__declspec(dllimport) void* __stdcall CreateThread(void* security, size_t stackSize, Win32ThreadStart start,
                                                   void* argument, unsigned long flags, unsigned long* threadId);
__declspec(dllimport) void* __stdcall GetCurrentProcess(void);
struct ProcessMemoryCounters {
    uint32_t cb;
    uint32_t PageFaultCount;
    size_t PeakWorkingSetSize;
    size_t WorkingSetSize;
    size_t QuotaPeakPagedPoolUsage;
    size_t QuotaPagedPoolUsage;
    size_t QuotaPeakNonPagedPoolUsage;
    size_t QuotaNonPagedPoolUsage;
    size_t PagefileUsage;
    size_t PeakPagefileUsage;
    size_t PrivateUsage;  // PROCESS_MEMORY_COUNTERS_EX
};
__declspec(dllimport) int __stdcall K32GetProcessMemoryInfo(void* process, ProcessMemoryCounters* counters,
                                                            unsigned long size);
}

namespace win32 {
constexpr unsigned long kInvalidFileAttributes = 0xFFFFFFFFul;
constexpr unsigned long kStandardError = static_cast<unsigned long>(-12);
constexpr unsigned long kDontResolveDllReferences = 0x1;  // maps a DLL: no import bound, no DllMain run
constexpr unsigned long kLoadWithAlteredSearchPath = 0x8;
constexpr unsigned long kFormatFromSystem = 0x1000;
constexpr unsigned long kFormatIgnoreInserts = 0x200;
constexpr unsigned long kPageReadWrite = 0x04;
}  // namespace win32
