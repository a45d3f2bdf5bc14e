// What the engine check compares without running anything: the names the module imports from the
// engine's core library against that library's exports, the runtime DLL each takes its allocator
// from, and what the module imports from a runtime DLL shipped in the engine's folder. Findings are
// printed one per line, to standard output, as they are found.
#pragma once

#include <stddef.h>

#include "PeImage.h"

// The engine's core library, as the module's import table names it.
extern const char kEngineLibrary[];

// Turns a decorated name into a readable one in 'buffer', or returns the decorated name itself.
typedef const char* (*Undecorator)(const char* decorated, char* buffer, size_t size);

enum class Verdict {
    kCompatible,       // every check passed, the trial included
    kNamesCompatible,  // every check that runs here passed; the trial needs Windows
    kNotCompatible,
    kCannotTell,       // a file could not be read or judged
};

// A check's verdict and, for kCannotTell, why, as the verdict line gives it.
struct Judgement {
    Verdict verdict;
    const char* reason;
};

// "verdict: ..." on standard output; returns the exit status: 0 for the compatible verdicts, 1 for
// the others.
int PrintVerdict(const Judgement& judgement);

struct NameFindings {
    int needed;   // names the module imports from the engine's library
    int missing;  // of those, names the engine's library does not export
};

// Reports each needed name the engine lacks, with the engine's exports of the same member as near
// misses. Fails only when a table cannot be read.
hst::pe::Status CompareNames(const hst::pe::Image& module, const hst::pe::Image& engine, Undecorator undecorate, NameFindings* findings);

// The DLL from which 'image' imports the global operator new or delete into *dll, or null when it
// imports neither; the status of the walk over its import table.
hst::pe::Status AllocatorRuntime(const hst::pe::Image& image, const char** dll);

// Whether 'image' exports 'name'. A table that cannot be read exports nothing, and leaves its
// status in image.Fault().
bool Exports(const hst::pe::Image& image, const char* name);

// Calls visit(context, name) for each name 'image' imports from 'dll' (by name, case-insensitive).
typedef bool (*NameVisitor)(void* context, const char* name);
hst::pe::Status ForEachImportFrom(const hst::pe::Image& image, const char* dll, NameVisitor visit, void* context);


// Whether two full paths name the same folder as Windows sees them: without regard to case, '/'
// and '\' alike, however many separators close either ("Q:\" and "Q:" are one drive's root).
bool SameFolder(const char* a, const char* b);

// An image file's bytes and its parsed headers; the bytes stay owned here.
struct ImageFile {
    unsigned char* bytes = nullptr;
    size_t size = 0;
    hst::pe::Image image;

    ImageFile() = default;
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;
    ~ImageFile();

    // False when the file cannot be read.
    bool Read(const char* path);
    // The headers of what Read read.
    hst::pe::Status Open() { return image.Open({bytes, size}); }
};

// The engine folder's files other than its core library, as the comparison reads them.
struct EngineFolder {
    // Reads the folder's file 'name' into 'file' (bytes from malloc); false when the folder has
    // none that can be read.
    bool (*read)(void* context, const char* name, ImageFile* file);
    void* context;
};

// The whole comparison of a module with an engine's core library: names, allocator runtime, and
// the module's system imports (from the engine folder's runtime DLL when it ships one, otherwise
// the running system's, where there is one). Adds what it finds wrong to *problems; kCannotTell
// when a table cannot be read, otherwise kCompatible or kNotCompatible before any trial.
Judgement CompareWithEngine(const hst::pe::Image& module, const hst::pe::Image& engine, const EngineFolder& folder,
                            Undecorator undecorate, int* problems);

// The check of one module against one engine folder: reads both files, says what to do for each
// file that is missing, a folder, unreadable or empty, compares them and, where the system can,
// runs the trial. Prints its findings; returns the verdict.
Judgement CheckModuleAgainstFolder(const char* modulePath, const char* engineFolder);

// folder, a separator unless folder ends in one, and name, into path (of 'size' bytes); false
// when it does not fit.
bool JoinPath(const char* folder, const char* name, char separator, char* path, size_t size);
