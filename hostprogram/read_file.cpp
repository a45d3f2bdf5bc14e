#include "HostProgram.h"

#if defined(_WIN32)
extern "C" {
__declspec(dllimport) void* __cdecl fopen(const char* path, const char* mode);
__declspec(dllimport) size_t __cdecl fread(void* buffer, size_t size, size_t count, void* stream);
__declspec(dllimport) int __cdecl fseek(void* stream, long offset, int origin);
__declspec(dllimport) long __cdecl ftell(void* stream);
__declspec(dllimport) int __cdecl fclose(void* stream);
}
constexpr int kSeekSet = 0;
constexpr int kSeekEnd = 2;
typedef void File;
#else
constexpr int kSeekSet = SEEK_SET;
constexpr int kSeekEnd = SEEK_END;
typedef FILE File;
#endif

bool ReadWholeFile(const char* path, unsigned char** bytes, size_t* size) {
    *bytes = nullptr;
    *size = 0;
    File* file = fopen(path, "rb");
    if (file == nullptr) {
        return false;
    }
    bool read = false;
    long length = -1;
    if (fseek(file, 0, kSeekEnd) == 0 && (length = ftell(file)) >= 0 && fseek(file, 0, kSeekSet) == 0) {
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
