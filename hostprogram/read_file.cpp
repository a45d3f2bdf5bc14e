#include "HostProgram.h"


bool ReadWholeFile(const char* path, unsigned char** bytes, size_t* size) {
    *bytes = nullptr;
    *size = 0;
    HstFile* file = fopen(path, "rb");
    if (file == nullptr) {
        return false;
    }
    bool read = false;
    long length = -1;
    if (fseek(file, 0, HST_SEEK_END) == 0 && (length = ftell(file)) >= 0 && fseek(file, 0, HST_SEEK_SET) == 0) {
        // One byte more than the file, so an empty file still gets a block of its own.
        unsigned char* block = static_cast<unsigned char*>(malloc(static_cast<size_t>(length) + 1));
        if (block != nullptr && fread(block, 1, static_cast<size_t>(length), file) == static_cast<size_t>(length)) {
            *bytes = block;
            *size = static_cast<size_t>(length);
            read = true;
        } else {
            free(block);
        }
    }
    fclose(file);
    return read;
}
