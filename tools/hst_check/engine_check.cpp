#include "EngineCheck.h"

#include "HostProgram.h"

const char kEngineLibrary[] = "Velkor.dll";

// A named namespace, not an anonymous one: see HostProgram.h.
namespace hst_check_names {

// The global allocation functions in the MSVC ABI (scalar and array forms).
const char* const kAllocatorNames[] = {"??2@YAPAXI@Z", "??3@YAXPAX@Z", "??_U@YAPAXI@Z", "??_V@YAXPAX@Z"};
constexpr int kMaxNearMisses = 4;
constexpr size_t kReadableSize = 512;

bool SameText(const char* a, const char* b) { return strcmp(a, b) == 0; }

bool SamePrefix(const char* a, const char* b, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (a[i] != b[i]) {
            return false;
        }
        if (a[i] == '\0') {
            return false;
        }
    }
    return true;
}

// A decorated member name up to and including the "@@" that closes its scope
// ("?DoEvent@Kro_Channel@@" of "?DoEvent@Kro_Channel@@UAEXHK@Z"): the same member, whatever
// its signature. 0 for names without one (plain C names).
size_t MemberPrefixLength(const char* decorated) {
    if (decorated[0] != '?') {
        return 0;
    }
    for (size_t i = 1; decorated[i] != '\0' && decorated[i + 1] != '\0'; ++i) {
        if (decorated[i] == '@' && decorated[i + 1] == '@') {
            return i + 2;
        }
    }
    return 0;
}

// "`readable` (decorated)", or the decorated name alone where there is no readable form.
void PrintName(const char* decorated, Undecorator undecorate) {
    char readable[kReadableSize];
    const char* shown = undecorate(decorated, readable, sizeof readable);
    if (shown == decorated) {
        printf("`%s`", decorated);
    } else {
        printf("`%s` (%s)", shown, decorated);
    }
}

struct ExportSearch {
    const char* name;
    bool found;
};

bool MatchExport(void* context, const char* name) {
    auto* search = static_cast<ExportSearch*>(context);
    search->found = SameText(name, search->name);
    return !search->found;
}

struct NearMisses {
    const char* name;
    size_t prefix;
    Undecorator undecorate;
    int shown;
};

bool ShowNearMiss(void* context, const char* name) {
    auto* misses = static_cast<NearMisses*>(context);
    if (!SamePrefix(name, misses->name, misses->prefix)) {
        return true;
    }
    printf("%s ", misses->shown == 0 ? "; the engine's library has" : " and");
    PrintName(name, misses->undecorate);
    return ++misses->shown < kMaxNearMisses;
}

struct NameComparison {
    const PeImage* engine;
    Undecorator undecorate;
    NameFindings* findings;
};

bool CheckNeededName(void* context, const char* name) {
    auto* comparison = static_cast<NameComparison*>(context);
    ++comparison->findings->needed;
    if (Exports(*comparison->engine, name)) {
        return true;
    }
    ++comparison->findings->missing;
    printf("MISSING  needs ");
    PrintName(name, comparison->undecorate);
    NearMisses misses = {name, MemberPrefixLength(name), comparison->undecorate, 0};
    if (misses.prefix > 0) {
        comparison->engine->ForEachExport(ShowNearMiss, &misses);
    }
    printf("%s\n", misses.shown == 0 ? "; the engine's library has no member of that name" : "");
    return true;
}

struct ImportsFrom {
    const char* dll;
    NameVisitor visit;
    void* context;
    bool byOrdinal;
};

bool FilterImport(void* context, const char* dll, const char* name, uint16_t) {
    auto* filter = static_cast<ImportsFrom*>(context);
    if (!SameModuleName(dll, filter->dll)) {
        return true;
    }
    if (name == nullptr) {
        filter->byOrdinal = true;
        return true;
    }
    return filter->visit(filter->context, name);
}

struct AllocatorSearch {
    const char* dll;
};

bool MatchAllocator(void* context, const char* dll, const char* name, uint16_t) {
    auto* search = static_cast<AllocatorSearch*>(context);
    for (const char* allocator : kAllocatorNames) {
        if (name != nullptr && SameText(name, allocator)) {
            search->dll = dll;
            return false;
        }
    }
    return true;
}

}  // namespace hst_check_names

using namespace hst_check_names;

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

ImageFile::~ImageFile() { free(bytes); }

bool ImageFile::Read(const char* path) { return ReadWholeFile(path, &bytes, &size); }

bool JoinPath(const char* folder, const char* name, char separator, char* path, size_t size) {
    const size_t folderLength = strlen(folder);
    if (folderLength + 1 + strlen(name) + 1 > size) {
        return false;
    }
    strcpy(path, folder);
    if (folderLength > 0 && path[folderLength - 1] != '/' && path[folderLength - 1] != '\\') {
        path[folderLength] = separator;
        path[folderLength + 1] = '\0';
    }
    strcat(path, name);
    return true;
}

bool Exports(const PeImage& image, const char* name) {
    ExportSearch search = {name, false};
    image.ForEachExport(MatchExport, &search);
    return search.found;
}

PeStatus ForEachImportFrom(const PeImage& image, const char* dll, NameVisitor visit, void* context) {
    ImportsFrom filter = {dll, visit, context, false};
    const PeStatus status = image.ForEachImport(FilterImport, &filter);
    if (status == PeStatus::kOk && filter.byOrdinal) {
        printf("NOTE     the module imports from %s by ordinal, which cannot be checked by name\n", dll);
    }
    return status;
}

PeStatus CompareNames(const PeImage& module, const PeImage& engine, Undecorator undecorate, NameFindings* findings) {
    *findings = {0, 0};
    // The engine's exports must be readable before they can be said to lack anything.
    ExportSearch probe = {"", false};
    const PeStatus engineStatus = engine.ForEachExport(MatchExport, &probe);
    if (engineStatus != PeStatus::kOk) {
        return engineStatus;
    }
    NameComparison comparison = {&engine, undecorate, findings};
    return ForEachImportFrom(module, kEngineLibrary, CheckNeededName, &comparison);
}

const char* AllocatorRuntime(const PeImage& image) {
    AllocatorSearch search = {nullptr};
    image.ForEachImport(MatchAllocator, &search);
    return search.dll;
}
