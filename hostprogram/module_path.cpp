#include "HostProgram.h"

bool SameModuleName(const char* a, const char* b) {
    for (;; ++a, ++b) {
        char x = *a;
        char y = *b;
        x = (x >= 'A' && x <= 'Z') ? static_cast<char>(x - 'A' + 'a') : x;
        y = (y >= 'A' && y <= 'Z') ? static_cast<char>(y - 'A' + 'a') : y;
        if (x != y) {
            return false;
        }
        if (x == '\0') {
            return true;
        }
    }
}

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
