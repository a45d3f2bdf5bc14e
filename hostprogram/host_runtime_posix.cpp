#include "HostRuntime.h"

#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include "HighSpeedTimerPlugin.h"

const char* ModuleFileName() { return ZEM_HIGHSPEEDTIMER_GUID_TEXT ".so"; }

// Beside the program, or in ../bin/ as the install lays the demo and the module out.
const char* DefaultModulePath() {
    static char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        return ModuleFileName();
    }
    path[length] = '\0';
    char* slash = strrchr(path, '/');
    const size_t directoryLength = slash == nullptr ? 0 : static_cast<size_t>(slash - path) + 1;
    const char* const folders[] = {"", "../bin/"};
    for (const char* folder : folders) {
        if (directoryLength + strlen(folder) + strlen(ModuleFileName()) + 1 > sizeof path) {
            break;
        }
        strcpy(path + directoryLength, folder);
        strcat(path, ModuleFileName());
        if (access(path, F_OK) == 0) {
            return path;
        }
    }
    return ModuleFileName();
}

ModuleHandle OpenModule(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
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
