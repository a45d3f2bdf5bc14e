// The engine check on a system other than Windows: it compares the files only. Loading the
// module, and asking the running system for kernel32's functions, need Windows.
#include "CheckPlatform.h"

#include <sys/stat.h>

#include "HostProgram.h"

const char kPathSeparator = '/';

const char* DefaultModule() { return nullptr; }

// Decorated names are shown as they are: the readable forms come from Windows's dbghelp.dll.
const char* Undecorate(const char* decorated, char*, size_t) { return decorated; }

PathKind KindOfPath(const char* path) {
    struct stat status;
    if (stat(path, &status) != 0) {
        return PathKind::kMissing;
    }
    return S_ISDIR(status.st_mode) ? PathKind::kFolder : PathKind::kFile;
}

int CheckSystemLibrary(const hst::pe::Image&, const char* dll) {
    printf("NOTE     system: %s is checked against the running system on Windows only\n", dll);
    return 0;
}

const bool kTrialRuns = false;

int RunTrial(const char*, const char*) {
    printf("NOTE     trial: not run: loading the module needs Windows; run hst_check.exe there\n");
    return 0;
}
