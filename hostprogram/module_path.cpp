#include "HostProgram.h"

const char* FindModuleNearProgram(char* path, size_t size, char separator, bool (*exists)(const char* path)) {
    char* slash = strrchr(path, separator);
    const size_t directoryLength = slash == nullptr ? 0 : static_cast<size_t>(slash - path) + 1;
    const char up[] = {'.', '.', separator, 'b', 'i', 'n', separator, '\0'};
    const char* const folders[] = {"", up};
    for (const char* folder : folders) {
        if (directoryLength + strlen(folder) + strlen(ModuleFileName()) + 1 > size) {
            break;
        }
        strcpy(path + directoryLength, folder);
        strcat(path, ModuleFileName());
        if (exists(path)) {
            return path;
        }
    }
    return ModuleFileName();
}
