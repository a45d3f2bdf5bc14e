// What a host program needs from its system: console output, number parsing, sleeping and module
// loading. Windows programs built without the MSVC runtime (HST_NO_MSVC_RUNTIME) have no C
// runtime headers, so the few C runtime functions they use are declared here and imported from the
// runtime DLL; every other build (natively, the tools built with mingw-w64) takes the C library's.
//
// The programs' own code lives in named namespaces, never anonymous ones: with the MSVC ABI, clang
// names a type in an anonymous namespace after a hash of the source file's absolute path, which
// would put the checkout's location into the program's PDB and break reproducible builds.
#pragma once

#include <stddef.h>

#if defined(_WIN32) && defined(HST_NO_MSVC_RUNTIME)
#  include <stdarg.h>
extern "C" {
__declspec(dllimport) int __cdecl printf(const char* format, ...);
__declspec(dllimport) int __cdecl sprintf(char* buffer, const char* format, ...);
__declspec(dllimport) int __cdecl _vsnprintf(char* buffer, size_t size, const char* format, va_list arguments);
__declspec(dllimport) void* __cdecl fopen(const char* path, const char* mode);
__declspec(dllimport) size_t __cdecl fread(void* buffer, size_t size, size_t count, void* stream);
__declspec(dllimport) int __cdecl fseek(void* stream, long offset, int origin);
__declspec(dllimport) long __cdecl ftell(void* stream);
__declspec(dllimport) int __cdecl fclose(void* stream);
__declspec(dllimport) int __cdecl fflush(void* stream);
__declspec(dllimport) double __cdecl strtod(const char* text, char** end);
__declspec(dllimport) int __cdecl strcmp(const char* a, const char* b);
__declspec(dllimport) size_t __cdecl strlen(const char* text);
__declspec(dllimport) char* __cdecl strrchr(const char* text, int character);
__declspec(dllimport) char* __cdecl strcpy(char* to, const char* from);
__declspec(dllimport) char* __cdecl strcat(char* to, const char* from);
__declspec(dllimport) void* __cdecl malloc(size_t size);
__declspec(dllimport) void __cdecl free(void* block);
}
#  define HST_SEEK_SET 0
#  define HST_SEEK_END 2
typedef void HstFile;
#else
#  include <stdio.h>
#  include <stdlib.h>
#  include <string.h>
#  define HST_SEEK_SET SEEK_SET
#  define HST_SEEK_END SEEK_END
typedef FILE HstFile;
#endif

// A loaded module, or null.
typedef void* ModuleHandle;

// The module's file name: the channel type GUID and the platform's suffix.
const char* ModuleFileName();
// Where a host looks for the module by default: beside the running program, or in ../bin/ as
// the install lays the demo, the tools and the module out; otherwise the bare name.
const char* DefaultModulePath();
// The search behind it: 'path' holds the program's own path and receives the first of those places
// where exists() finds the module.
// ASCII comparison without regard to case, as Windows compares module names.
bool SameModuleName(const char* a, const char* b);

const char* FindModuleNearProgram(char* path, size_t size, char separator, bool (*exists)(const char* path));

// The program's arguments as UTF-8, whatever the system's ANSI code page: on Windows from the
// UTF-16 command line (argv[0] stays the runtime's); elsewhere as they are. Paths in UTF-8 are what
// OpenModule, OpenModuleWithItsFolder and IsFolder take.
void Utf8Arguments(int* argc, char*** argv);

ModuleHandle OpenModule(const char* path);
// Windows: the size, in UTF-16 characters, of the buffers a path to a module is loaded through.
#if defined(_WIN32)
constexpr size_t kLoadPathSize = 520;  // twice MAX_PATH
#endif
// As OpenModule, but a module named by a path with a folder, or by a bare name of a file in the
// current folder, finds the DLLs it needs beside it first, as a plug-in author's module in a
// folder of its own expects; failing that, beside the program. The engine check must not use it: there the core library has to come from the engine's
// folder.
ModuleHandle OpenModuleWithItsFolder(const char* path);
void* FindModuleEntry(ModuleHandle module, const char* name);
// The file of the engine's core library the loaded module runs with (Velkor.dll on Windows,
// libVelkor.so elsewhere), its full path in UTF-8; null when none is loaded.
const char* LoadedCoreLibrary();
void CloseModule(ModuleHandle module);
// Why the last OpenModule or FindModuleEntry failed, for a message: on Windows the system's text,
// with 'file' (the path that was loaded) in its place where the text names a file, and what to do
// about the commonest errors.
const char* LastModuleError(const char* file = nullptr);

// Whether 'path' names a folder (a path that ends in a separator, or an existing folder).
bool IsFolder(const char* path);
// Whether all 'size' bytes from 'address' can be read, for a record a loaded module hands over.
bool CanReadMemory(const void* address, size_t size);

void SleepMilliseconds(unsigned milliseconds);

// printf to standard error, for usage errors and a tool's own failures; standard output is flushed
// first, so that the two keep their order on one console.
void PrintError(const char* format, ...);

// The whole of a file, in a block from malloc that the caller frees; false when it cannot be read.
bool ReadWholeFile(const char* path, unsigned char** bytes, size_t* size);
