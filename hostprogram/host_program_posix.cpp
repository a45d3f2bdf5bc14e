#include "HostProgram.h"

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <sys/uio.h>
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

void Utf8Arguments(int*, char***) {}

ModuleHandle OpenModule(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
// The dynamic linker finds a module's own dependencies by its run path, wherever it was named from.
ModuleHandle OpenModuleWithItsFolder(const char* path) { return OpenModule(path); }
void* FindModuleEntry(ModuleHandle module, const char* name) { return dlsym(module, name); }
const char* LoadedCoreLibrary() {
    static char path[PATH_MAX];
    void* core = dlopen("libVelkor.so", RTLD_NOW | RTLD_NOLOAD);
    if (core == nullptr) {
        return nullptr;
    }
    link_map* map = nullptr;
    const bool found = dlinfo(core, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && realpath(map->l_name, path) != nullptr;
    dlclose(core);
    return found ? path : nullptr;
}
void CloseModule(ModuleHandle module) { dlclose(module); }

// dlerror's text names the file itself.
const char* LastModuleError(const char*) {
    const char* error = dlerror();
    return error != nullptr ? error : "unknown error";
}

bool IsFolder(const char* path) {
    const size_t length = strlen(path);
    struct stat status;
    return (length > 0 && path[length - 1] == '/') || (stat(path, &status) == 0 && S_ISDIR(status.st_mode));
}

bool CanReadMemory(const void* address, size_t size) {
    // The kernel copies from this process into a buffer and reports EFAULT where a page cannot be
    // read, so nothing here faults.
    char buffer[256];
    for (size_t done = 0; done < size;) {
        const size_t part = size - done < sizeof buffer ? size - done : sizeof buffer;
        iovec local{buffer, part};
        iovec remote{const_cast<char*>(static_cast<const char*>(address) + done), part};
        const ssize_t read = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
        if (read <= 0) {
            return false;
        }
        done += static_cast<size_t>(read);
    }
    return true;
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
