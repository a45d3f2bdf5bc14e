// What the engine check compares without running anything: the names the module imports from the
// engine's core library against that library's exports, and the runtime DLL each takes its
// allocator from. Findings are printed one per line as they are found.
#pragma once

#include <stddef.h>

#include "PeImage.h"

// The engine's core library, as the module's import table names it.
extern const char kEngineLibrary[];

// Turns a decorated name into a readable one in 'buffer', or returns the decorated name itself.
typedef const char* (*Undecorator)(const char* decorated, char* buffer, size_t size);

struct NameFindings {
    int needed;   // names the module imports from the engine's library
    int missing;  // of those, names the engine's library does not export
};

// Reports each needed name the engine lacks, with the engine's exports of the same member as near
// misses. Fails only when a table cannot be read.
PeStatus CompareNames(const PeImage& module, const PeImage& engine, Undecorator undecorate, NameFindings* findings);

// The DLL from which 'image' imports the global operator new or delete, or null when it imports
// neither (or its table cannot be read).
const char* AllocatorRuntime(const PeImage& image);

// Whether 'image' exports 'name'.
bool Exports(const PeImage& image, const char* name);

// Calls visit(context, name) for each name 'image' imports from 'dll' (by name, case-insensitive).
typedef bool (*NameVisitor)(void* context, const char* name);
PeStatus ForEachImportFrom(const PeImage& image, const char* dll, NameVisitor visit, void* context);

// ASCII comparison without regard to case, as Windows compares module names.
bool SameModuleName(const char* a, const char* b);

// An image file's bytes and its parsed headers; the bytes stay owned here.
struct ImageFile {
    unsigned char* bytes = nullptr;
    size_t size = 0;
    PeImage image;

    ImageFile() = default;
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;
    ~ImageFile();

    // False when the file cannot be read.
    bool Read(const char* path);
    // The headers of what Read read.
    PeStatus Open() { return image.Open(bytes, size); }
};

// folder, a separator unless folder ends in one, and name, into path (of 'size' bytes); false
// when it does not fit.
bool JoinPath(const char* folder, const char* name, char separator, char* path, size_t size);
