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
__declspec(dllimport) int __stdcall SetDllDirectoryA(const char* folder);
__declspec(dllimport) unsigned long __stdcall GetModuleFileNameA(void* module, char* name, unsigned long size);
__declspec(dllimport) int __stdcall GetModuleHandleExA(unsigned long flags, const char* name, void** module);
// Files and paths.
__declspec(dllimport) unsigned long __stdcall GetFileAttributesA(const char* name);
__declspec(dllimport) unsigned long __stdcall GetFullPathNameA(const char* name, unsigned long size, char* full,
                                                             char** filePart);
struct Win32FileTime {
    unsigned long low;
    unsigned long high;
};
// BY_HANDLE_FILE_INFORMATION: a file's identity is its volume's serial number and its index.
struct Win32FileInformation {
    unsigned long attributes;
    Win32FileTime created, accessed, written;
    unsigned long volumeSerialNumber;
    unsigned long sizeHigh, sizeLow;
    unsigned long links;
    unsigned long indexHigh, indexLow;
};
__declspec(dllimport) void* __stdcall CreateFileA(const char* name, unsigned long access, unsigned long share,
                                                  void* security, unsigned long disposition, unsigned long flags,
                                                  void* templateFile);
__declspec(dllimport) int __stdcall GetFileInformationByHandle(void* file, Win32FileInformation* information);
// Errors and messages.
__declspec(dllimport) unsigned long __stdcall GetLastError(void);
__declspec(dllimport) unsigned long __stdcall FormatMessageA(unsigned long flags, const void* source, unsigned long id,
                                                             unsigned long language, char* buffer, unsigned long size,
                                                             va_list* arguments);
__declspec(dllimport) unsigned __stdcall SetErrorMode(unsigned mode);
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
__declspec(dllimport) void* __stdcall CreateFileW(const wchar_t* name, unsigned long access, unsigned long share,
                                                  void* security, unsigned long disposition, unsigned long flags,
                                                  void* templateFile);
__declspec(dllimport) void* __stdcall LoadLibraryW(const wchar_t* fileName);
__declspec(dllimport) void* __stdcall LoadLibraryExW(const wchar_t* fileName, void* file, unsigned long flags);
__declspec(dllimport) unsigned __stdcall GetSystemDirectoryW(wchar_t* folder, unsigned size);
__declspec(dllimport) int __stdcall SetDllDirectoryW(const wchar_t* folder);
__declspec(dllimport) unsigned long __stdcall GetShortPathNameW(const wchar_t* path, wchar_t* shortPath,
                                                              unsigned long size);
__declspec(dllimport) unsigned long __stdcall GetModuleFileNameW(void* module, wchar_t* name, unsigned long size);
// The C runtime's UTF-16 arguments (msvcrt.dll and its successors export it).
struct HstWideStartupInfo {
    int newMode;
};
__declspec(dllimport) int __cdecl __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expandWildcards,
                                                 HstWideStartupInfo* info);
// Console and pipes.
__declspec(dllimport) int __stdcall GetConsoleMode(void* console, unsigned long* mode);
__declspec(dllimport) int __stdcall WriteConsoleW(void* console, const wchar_t* text, unsigned long size,
                                                  unsigned long* written, void* reserved);
// Console, pipes and processes.
struct Win32SecurityAttributes {
    unsigned long length;
    void* descriptor;
    int inherit;
};
struct Win32StartupInfo {
    unsigned long size;
    char* reserved;
    char* desktop;
    char* title;
    unsigned long x, y, width, height, columns, rows, fill, flags;
    unsigned short show, reserved2Size;
    unsigned char* reserved2;
    void* input;
    void* output;
    void* error;
};
struct Win32ProcessInformation {
    void* process;
    void* thread;
    unsigned long processId;
    unsigned long threadId;
};
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* bytes, unsigned long size, unsigned long* written,
                                              void* overlapped);
__declspec(dllimport) int __stdcall ReadFile(void* file, void* buffer, unsigned long size, unsigned long* read,
                                             void* overlapped);
__declspec(dllimport) int __stdcall CloseHandle(void* handle);
__declspec(dllimport) int __stdcall CreateProcessW(const wchar_t* application, wchar_t* commandLine, void* process,
                                                   void* thread, int inherit, unsigned long flags, void* environment,
                                                   const wchar_t* folder, Win32StartupInfo* startup,
                                                   Win32ProcessInformation* information);
__declspec(dllimport) int __stdcall CreatePipe(void** read, void** write, Win32SecurityAttributes* security,
                                               unsigned long size);
__declspec(dllimport) int __stdcall SetHandleInformation(void* handle, unsigned long mask, unsigned long flags);
__declspec(dllimport) int __stdcall PeekNamedPipe(void* pipe, void* buffer, unsigned long size, unsigned long* read,
                                                  unsigned long* available, unsigned long* left);
__declspec(dllimport) int __stdcall CreateProcessA(const char* application, char* commandLine, void* processSecurity,
                                                   void* threadSecurity, int inherit, unsigned long flags,
                                                   void* environment, const char* folder, Win32StartupInfo* startup,
                                                   Win32ProcessInformation* information);
__declspec(dllimport) unsigned long __stdcall WaitForSingleObject(void* handle, unsigned long milliseconds);
__declspec(dllimport) int __stdcall GetExitCodeProcess(void* process, unsigned long* status);
__declspec(dllimport) int __stdcall TerminateProcess(void* process, unsigned status);
__declspec(dllimport) void __stdcall ExitProcess(unsigned status);
// The filter receives EXCEPTION_POINTERS; it returns 1 (EXCEPTION_EXECUTE_HANDLER) to end the process.
__declspec(dllimport) void* __stdcall SetUnhandledExceptionFilter(long(__stdcall* filter)(void* pointers));
// Memory and time.
__declspec(dllimport) int __stdcall VirtualProtect(void* address, unsigned long size, unsigned long protection,
                                                   unsigned long* old);
__declspec(dllimport) size_t __stdcall VirtualQuery(const void* address, void* information, size_t size);
__declspec(dllimport) void __stdcall Sleep(unsigned long milliseconds);
__declspec(dllimport) unsigned long __stdcall GetTickCount(void);
__declspec(dllimport) int __stdcall QueryPerformanceCounter(long long* count);
__declspec(dllimport) int __stdcall QueryPerformanceFrequency(long long* frequency);
}

namespace win32 {
constexpr unsigned long kInvalidFileAttributes = 0xFFFFFFFFul;
constexpr unsigned long kFileAttributeDirectory = 0x10;
constexpr unsigned long kStandardInput = static_cast<unsigned long>(-10);
constexpr unsigned long kStandardOutput = static_cast<unsigned long>(-11);
constexpr unsigned long kStandardError = static_cast<unsigned long>(-12);
constexpr unsigned long kDontResolveDllReferences = 0x1;  // maps a DLL: no import bound, no DllMain run
constexpr unsigned long kLoadWithAlteredSearchPath = 0x8;
constexpr unsigned long kFormatFromSystem = 0x1000;
constexpr unsigned long kFormatIgnoreInserts = 0x200;
constexpr unsigned long kPageReadWrite = 0x04;
constexpr unsigned long kFileShareAll = 0x1 | 0x2 | 0x4;  // read, write, delete
constexpr unsigned long kOpenExisting = 3;
constexpr unsigned long kFileFlagBackupSemantics = 0x02000000;  // also opens folders
inline void* const kInvalidHandle = reinterpret_cast<void*>(static_cast<intptr_t>(-1));
constexpr unsigned long kHandleFlagInherit = 0x1;
constexpr unsigned long kStartfUseStdHandles = 0x100;
constexpr unsigned long kGenericRead = 0x80000000ul;
constexpr unsigned long kGenericWrite = 0x40000000ul;
constexpr unsigned long kWaitTimeout = 0x102;
constexpr unsigned long kStillActive = 0x103;
constexpr unsigned long kModuleFromAddress = 0x4;      // GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS
constexpr unsigned long kModuleUnchangedCount = 0x2;   // GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT
// SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX: no dialog for a failed load or a crash.
constexpr unsigned kNoErrorDialogs = 0x0001 | 0x0002 | 0x8000;
}  // namespace win32
