// The Windows functions the host programs and the user's tools call, declared here under their
// Windows names and signatures (stdcall, imported from kernel32.dll), so that no program needs a
// Windows SDK's headers: the same declarations serve the images built without the MSVC runtime and
// the tools built with mingw-w64. Handles are void*, DWORDs unsigned long, BOOLs int.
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
__declspec(dllimport) unsigned __stdcall GetSystemDirectoryW(wchar_t* folder, unsigned size);
__declspec(dllimport) int __stdcall SetDllDirectoryW(const wchar_t* folder);
__declspec(dllimport) unsigned long __stdcall GetModuleFileNameW(void* module, wchar_t* name, unsigned long size);
// Console and pipes.
__declspec(dllimport) int __stdcall GetConsoleMode(void* console, unsigned long* mode);
__declspec(dllimport) int __stdcall WriteConsoleW(void* console, const wchar_t* text, unsigned long size,
                                                  unsigned long* written, void* reserved);
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* bytes, unsigned long size, unsigned long* written,
                                              void* overlapped);
__declspec(dllimport) int __stdcall ReadFile(void* file, void* buffer, unsigned long size, unsigned long* read,
                                             void* overlapped);
__declspec(dllimport) int __stdcall CloseHandle(void* handle);
// Memory and time.
__declspec(dllimport) int __stdcall VirtualProtect(void* address, unsigned long size, unsigned long protection,
                                                   unsigned long* old);
__declspec(dllimport) void __stdcall Sleep(unsigned long milliseconds);
__declspec(dllimport) unsigned long __stdcall GetTickCount(void);
}

namespace win32 {
constexpr unsigned long kInvalidFileAttributes = 0xFFFFFFFFul;
constexpr unsigned long kFileAttributeDirectory = 0x10;
constexpr unsigned long kStandardInput = static_cast<unsigned long>(-10);
constexpr unsigned long kStandardOutput = static_cast<unsigned long>(-11);
constexpr unsigned long kStandardError = static_cast<unsigned long>(-12);
constexpr unsigned long kLoadWithAlteredSearchPath = 0x8;
constexpr unsigned long kFormatFromSystem = 0x1000;
constexpr unsigned long kFormatIgnoreInserts = 0x200;
constexpr unsigned long kPageReadWrite = 0x04;
constexpr unsigned long kFileShareAll = 0x1 | 0x2 | 0x4;  // read, write, delete
constexpr unsigned long kOpenExisting = 3;
constexpr unsigned long kFileFlagBackupSemantics = 0x02000000;  // also opens folders
inline void* const kInvalidHandle = reinterpret_cast<void*>(static_cast<intptr_t>(-1));
}  // namespace win32
