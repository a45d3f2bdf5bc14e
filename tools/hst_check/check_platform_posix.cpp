// The engine check on a system other than Windows: it compares the two files only. Loading the
// module, and asking the running system for kernel32's functions, need Windows.
#include "CheckPlatform.h"
#include "HostProgram.h"

const char kPathSeparator = '/';

const char* DefaultModule() { return nullptr; }

// Decorated names are shown as they are: the readable forms come from Windows's dbghelp.dll.
const char* Undecorate(const char* decorated, char*, size_t) { return decorated; }

int CheckSystemImports(const PeImage&, const char*, const char*) {
    printf("NOTE     system: kernel32.dll and the runtime DLL are checked on Windows only\n");
    return 0;
}

int RunTrial(const char*, const char*) {
    printf("NOTE     trial: not run: loading the module needs Windows; run hst_check.exe there\n");
    return 0;
}
