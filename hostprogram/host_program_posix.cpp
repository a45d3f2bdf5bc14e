#include "HostProgram.h"

#include <dlfcn.h>
#include <stdarg.h>
#include <time.h>
#include <unistd.h>

#include "HighSpeedTimerIdentity.h"

const char* ModuleFileName() { return ZEM_HIGHSPEEDTIMER_GUID_TEXT ".so"; }

const char* DefaultModulePath() {
    static char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        return ModuleFileName();
    }
    path[length] = '\0';
    return FindModuleNearProgram(path, sizeof path, '/', [](const char* file) { return access(file, F_OK) == 0; });
}

ModuleHandle OpenModule(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
// The dynamic linker finds a module's own dependencies by its run path, wherever it was named from.
ModuleHandle OpenModuleWithItsFolder(const char* path) { return OpenModule(path); }
void* FindModuleEntry(ModuleHandle module, const char* name) { return dlsym(module, name); }
void CloseModule(ModuleHandle module) { dlclose(module); }

const char* LastModuleError() {
    const char* error = dlerror();
    return error != nullptr ? error : "unknown error";
}

void SleepMilliseconds(unsigned milliseconds) {
    timespec delay{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1'000'000L};
    while (nanosleep(&delay, &delay) != 0) {
    }
}

void PrintError(const char* format, ...) {
    fflush(stdout);
    va_list arguments;
    va_start(arguments, format);
    vfprintf(stderr, format, arguments);
    va_end(arguments);
}
