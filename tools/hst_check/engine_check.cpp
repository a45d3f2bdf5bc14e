/*
 * Decides whether a module fits an engine by comparing the module's import tables with the exports
 * of the engine's library and of the runtime DLL. CompareWithEngine drives the work: it walks both
 * files' tables, checks the needed names, compares where the two get operator new and delete, then
 * checks the system imports. The walks feed small callbacks that take their state through a void
 * pointer and return false to stop. Faults are read back from the image after the walks, so Judge
 * must run before any count is believed. Problems add up in the caller's counter, which settles
 * the final verdict.
 */
#include "EngineCheck.h"

#include "CheckPlatform.h"
#include "HostProgram.h"

const char kEngineLibrary[] = "Velkor.dll";

// A named namespace, not an anonymous one: see HostProgram.h.
namespace hst_check_names {

// The global allocation functions in the MSVC ABI (scalar and array forms).
const char* const kAllocatorNames[] = {"??2@YAPAXI@Z", "??3@YAXPAX@Z", "??_U@YAPAXI@Z", "??_V@YAXPAX@Z"};
// Caps the near misses printed for one missing name, so that a member with many overloads does not
// flood the line.
constexpr int kMaxNearMisses = 4;
constexpr size_t kReadableSize = 512;

bool SameText(const char* a, const char* b) { return strcmp(a, b) == 0; }

// Gives false when either string ends before length characters, so a short name does not pass as a
// prefix. A length of 0 matches everything, which is why CheckNeededName looks for near misses
// only when the prefix is longer than 0.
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
    // Stops one short of the terminator because each step looks at a pair. In the example above,
    // the first "@" at index 8 is followed by "K" and is passed over; the pair at 20 and 21 ends
    // the scan and gives 22, the length with both signs included.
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
    // Compares pointers, not text: the undecorator hands back its own argument when it has no
    // readable form.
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

// Returns false on a match to end the walk. That also protects the result, since every call
// overwrites found and a later name would reset it.
bool MatchExport(void* context, const char* name) {
    auto* search = static_cast<ExportSearch*>(context);
    search->found = SameText(name, search->name);
    return !search->found;
}

// State for listing the exports that share a missing name's class and member but differ in what
// follows, such as the parameter types.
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
    // Continues the MISSING line that CheckNeededName has begun; the first near miss opens the
    // list and later ones are joined with "and". CheckNeededName prints the newline.
    printf("%s ", misses->shown == 0 ? "; the engine's library has" : " and");
    PrintName(name, misses->undecorate);
    // Counts first, then compares: the fourth near miss makes this 4 < 4, which ends the walk.
    return ++misses->shown < kMaxNearMisses;
}

struct NameComparison {
    const hst::pe::Image* engine;
    Undecorator undecorate;
    NameFindings* findings;
};

// Runs once for each name the module imports from the engine's library, and walks the engine's
// exports anew each time. Returning true after a missing name keeps the walk going, so one run
// reports them all.
bool CheckNeededName(void* context, const char* name) {
    auto* comparison = static_cast<NameComparison*>(context);
    ++comparison->findings->needed;
    if (Exports(*comparison->engine, name)) {
        return true;
    }
    // Exports gives false both for an absent name and for a walk that failed, and the image's
    // fault tells the two apart. The name is already in needed by now, so the counts are partial
    // after this exit and the caller has to judge the engine before using them.
    if (comparison->engine->Fault() != hst::pe::Status::kOk) {
        return false;  // not missing: the engine's table could not be read to its end
    }
    ++comparison->findings->missing;
    printf("MISSING  needs ");
    PrintName(name, comparison->undecorate);
    NearMisses misses = {name, MemberPrefixLength(name), comparison->undecorate, 0};
    if (misses.prefix > 0) {
        comparison->engine->ForEachExport([&](std::string_view name) { return ShowNearMiss(&misses, name.data()); });
    }
    // Ends the line in every case. Plain C names have no prefix, so they skip the search and get
    // this wording too.
    printf("%s\n", misses.shown == 0 ? "; the engine's library has no member of that name" : "");
    return true;
}

// Narrows a walk over all imports to one DLL and passes the names on to an ordinary NameVisitor.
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
    // A null name marks an import by ordinal. It is only remembered here, so ForEachImportFrom can
    // print one note per DLL however many there are, and it does not reach the visitor or its
    // counts.
    if (name == nullptr) {
        filter->byOrdinal = true;
        return true;
    }
    return filter->visit(filter->context, name);
}

// dll stays null until an allocation function turns up in the imports.
struct AllocatorSearch {
    const char* dll;
};

// The module's imports from a runtime DLL against that DLL's exports, read from its file.
struct LocalRuntimeCheck {
    const hst::pe::Image* runtime;
    const char* dll;
    int missing;
};

bool CheckLocalName(void* context, const char* name) {
    auto* check = static_cast<LocalRuntimeCheck*>(context);
    if (!Exports(*check->runtime, name)) {
        printf("MISSING  the engine folder's %s has no %s, which the module imports\n", check->dll, name);
        ++check->missing;
    }
    return true;
}

// The null reason is what means "go on"; Judged does not look at the verdict. A "cannot tell" must
// therefore carry a reason, or the checks would carry on past it.
constexpr Judgement kGoesOn = {Verdict::kCompatible, nullptr};

// Which file could not be judged, and why, as the verdict gives it.
struct Unjudged {
    const char* file;       // for the ERROR line
    const char* tooLarge;   // the verdict's reason when the budget ran out
    const char* damaged;    // and when a table is damaged
};
constexpr Unjudged kModuleFile = {"the module", "the module's tables are too large to check",
                                  "the module's tables cannot be read"};
constexpr Unjudged kEngineFile = {"the engine's library", "the library's tables are too large to check",
                                  "the library's tables cannot be read"};
constexpr Unjudged kRuntimeFile = {"the engine folder's runtime DLL",
                                   "the runtime DLL's tables are too large to check",
                                   "the runtime DLL's tables cannot be read"};

// kGoesOn while 'image' has given no fault; otherwise says so and gives "cannot tell".
Judgement Judge(const hst::pe::Image& image, const Unjudged& file) {
    const hst::pe::Status fault = image.Fault();
    if (fault == hst::pe::Status::kOk) {
        return kGoesOn;
    }
    printf("ERROR    %s is %s\n", file.file, hst::pe::StatusText(fault).data());
    return {Verdict::kCannotTell, fault == hst::pe::Status::kTooLarge ? file.tooLarge : file.damaged};
}

bool Judged(const Judgement& judgement) { return judgement.reason != nullptr; }

// The module's imports from kernel32.dll and from its runtime DLL: the engine folder's copy when
// it ships one (the one the engine loads, read without running it), or the system's.
Judgement CheckSystemImports(const hst::pe::Image& module, const char* runtimeDll, const EngineFolder& folder,
                             int* problems) {
    *problems += CheckSystemLibrary(module, "kernel32.dll");
    // Owns the file's bytes until this function returns; the check below only borrows its image.
    ImageFile local;
    // A failed read is taken to mean that the folder ships no copy, so the system's runtime is
    // checked instead.
    if (!folder.read(folder.context, runtimeDll, &local)) {
        *problems += CheckSystemLibrary(module, runtimeDll);
        return Judge(module, kModuleFile);
    }
    const hst::pe::Status status = local.Open();
    if (status != hst::pe::Status::kOk) {
        printf("ERROR    the engine folder's %s is %s\n", runtimeDll, hst::pe::StatusText(status).data());
        return {Verdict::kCannotTell, kRuntimeFile.damaged};
    }
    LocalRuntimeCheck check = {&local.image, runtimeDll, 0};
    ForEachImportFrom(module, runtimeDll, CheckLocalName, &check);
    // The module is judged before the runtime DLL, and both before check.missing is used: a name
    // looked up in a table that broke off would have been counted as missing. Problems already
    // added for kernel32.dll stay in the counter either way.
    Judgement judgement = Judge(module, kModuleFile);
    if (!Judged(judgement)) {
        judgement = Judge(local.image, kRuntimeFile);
    }
    if (Judged(judgement)) {
        return judgement;
    }
    if (check.missing == 0) {
        printf("ok       system: %s (the engine folder's) has every function the module imports from it\n",
               runtimeDll);
    }
    *problems += check.missing;
    return kGoesOn;
}

// The first import that is one of the four allocation functions decides the DLL, and the walk ends
// there. The DLL name is kept as a pointer, so it must outlive the walk. Imports by ordinal arrive
// with a null name and are passed over.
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

// Gives 0 for the two compatible verdicts and 1 for the rest, including a value outside the
// enumeration. The reason is printed for "cannot tell" alone, the one verdict that needs it set.
int PrintVerdict(const Judgement& judgement) {
    switch (judgement.verdict) {
    case Verdict::kCompatible: printf("verdict: compatible\n"); return 0;
    case Verdict::kNamesCompatible: printf("verdict: names compatible; trial not run natively\n"); return 0;
    case Verdict::kNotCompatible: printf("verdict: not compatible\n"); return 1;
    case Verdict::kCannotTell: printf("verdict: cannot tell: %s\n", judgement.reason); return 1;
    }
    return 1;
}

// Compares the spelling only, without asking the file system: "C:\Games\" and "c:/games" are the
// same, but a relative path does not equal its absolute form. Case is folded for A to Z and no
// other letters.
bool SameFolder(const char* a, const char* b) {
    auto separator = [](char c) { return c == '/' || c == '\\'; };
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    size_t lengthA = strlen(a);
    size_t lengthB = strlen(b);
    while (lengthA > 0 && separator(a[lengthA - 1])) {
        --lengthA;
    }
    while (lengthB > 0 && separator(b[lengthB - 1])) {
        --lengthB;
    }
    if (lengthA != lengthB) {
        return false;
    }
    for (size_t i = 0; i < lengthA; ++i) {
        // Where a has a separator, b needs one too, of either kind. Where a has none, a separator
        // in b fails the letter comparison, so both directions are covered.
        if (separator(a[i]) ? !separator(b[i]) : lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// The buffer filled by Read must come from the malloc family. An object that was never read is
// fine if bytes is null, since free ignores null.
ImageFile::~ImageFile() { free(bytes); }

bool ImageFile::Read(const char* path) { return ReadWholeFile(path, &bytes, &size); }

bool JoinPath(const char* folder, const char* name, char separator, char* path, size_t size) {
    const size_t folderLength = strlen(folder);
    // Counts one byte for a separator and one for the terminator, even if the folder already ends
    // in a separator. "C:\E" and "Velkor.dll" need 4 + 1 + 10 + 1 = 16 bytes. On failure path is
    // left untouched.
    if (folderLength + 1 + strlen(name) + 1 > size) {
        return false;
    }
    strcpy(path, folder);
    // An empty folder gets no separator, which leaves the bare name rather than a path from the
    // root.
    if (folderLength > 0 && path[folderLength - 1] != '/' && path[folderLength - 1] != '\\') {
        path[folderLength] = separator;
        path[folderLength + 1] = '\0';
    }
    strcat(path, name);
    return true;
}

// False means "not seen", which includes a table that could not be read to its end; check the
// image's fault before calling a name missing. The callbacks take the view's data as a C string,
// so it has to be null-terminated.
bool Exports(const hst::pe::Image& image, const char* name) {
    ExportSearch search = {name, false};
    image.ForEachExport([&](std::string_view export_) { return MatchExport(&search, export_.data()); });
    return search.found;
}

hst::pe::Status ForEachImportFrom(const hst::pe::Image& image, const char* dll, NameVisitor visit, void* context) {
    ImportsFrom filter = {dll, visit, context, false};
    const hst::pe::Status status = image.ForEachImport([&](const hst::pe::Import& entry) {
        return FilterImport(&filter, entry.dll.data(), entry.ByOrdinal() ? nullptr : entry.name.data(), entry.ordinal);
    });
    if (status == hst::pe::Status::kOk && filter.byOrdinal) {
        printf("NOTE     the module imports from %s by ordinal, which cannot be checked by name\n", dll);
    }
    return status;
}

// The status covers the engine's first export walk and then the module's import walk. An engine
// fault met later, during the lookups, stops CheckNeededName but shows in engine.Fault(), so
// callers must look at both images.
hst::pe::Status CompareNames(const hst::pe::Image& module, const hst::pe::Image& engine, Undecorator undecorate, NameFindings* findings) {
    *findings = {0, 0};
    // The engine's exports must be readable before they can be said to lack anything.
    ExportSearch probe = {"", false};
    const hst::pe::Status engineStatus = engine.ForEachExport([&](std::string_view name) { return MatchExport(&probe, name.data()); });
    if (engineStatus != hst::pe::Status::kOk) {
        return engineStatus;
    }
    NameComparison comparison = {&engine, undecorate, findings};
    return ForEachImportFrom(module, kEngineLibrary, CheckNeededName, &comparison);
}

// A null dll with a good status means that no allocation function is imported by name; with a bad
// status it means that nothing can be said.
hst::pe::Status AllocatorRuntime(const hst::pe::Image& image, const char** dll) {
    AllocatorSearch search = {nullptr};
    const hst::pe::Status status = image.ForEachImport([&](const hst::pe::Import& entry) {
        return MatchAllocator(&search, entry.dll.data(), entry.ByOrdinal() ? nullptr : entry.name.data(), entry.ordinal);
    });
    *dll = status == hst::pe::Status::kOk ? search.dll : nullptr;
    return status;
}

Judgement CompareWithEngine(const hst::pe::Image& module, const hst::pe::Image& engine, const EngineFolder& folder,
                            Undecorator undecorate, int* problems) {
    // Both files' tables must read to their ends before either can be said to lack anything.
    const hst::pe::Image* const images[] = {&module, &engine};
    // The visitors do nothing; the walks are made for the faults they leave in the images, which
    // Judge reads next.
    for (const hst::pe::Image* image : images) {
        image->ForEachImport([](const hst::pe::Import&) { return true; });
        image->ForEachExport([](std::string_view) { return true; });
    }
    Judgement judgement = Judge(module, kModuleFile);
    if (!Judged(judgement)) {
        judgement = Judge(engine, kEngineFile);
    }
    if (Judged(judgement)) {
        return judgement;
    }
    NameFindings names;
    CompareNames(module, engine, undecorate, &names);
    // Judged again because the lookups walk the tables many more times, and a fault among them
    // would leave names incomplete.
    judgement = Judge(module, kModuleFile);
    if (!Judged(judgement)) {
        judgement = Judge(engine, kEngineFile);
    }
    if (Judged(judgement)) {
        return judgement;
    }
    // Tested before the "none of them" case, so a module that needs 0 names passes here instead of
    // being told that the library is the wrong one. With 12 needed, 12 missing ends in "cannot
    // tell", while 3 missing adds 3 problems and the runtime is still checked.
    if (names.missing == 0) {
        printf("ok       names: the engine's %s exports all %d names the module imports from it\n",
               kEngineLibrary, names.needed);
    } else if (names.missing == names.needed) {
        // Not one of the engine's classes' names: some other library under the core library's
        // name, about which the module's needs say nothing.
        printf("ERROR    names: the %s in the engine folder exports none of the %d names the module imports "
               "from the engine's core library: it does not look like the engine's %s; name the folder that "
               "holds the engine's own\n", kEngineLibrary, names.needed, kEngineLibrary);
        return {Verdict::kCannotTell, "the library is not the engine's core library"};
    } else {
        printf("ERROR    names: the engine's %s lacks %d of the %d names the module imports from it; "
               "Windows would refuse to load the module (\"entry point not found\"): a module built against "
               "this engine's own headers is needed\n", kEngineLibrary, names.missing, names.needed);
        *problems += names.missing;
    }

    const char* ours = nullptr;
    const char* theirs = nullptr;
    AllocatorRuntime(module, &ours);
    AllocatorRuntime(engine, &theirs);
    judgement = Judge(module, kModuleFile);
    if (!Judged(judgement)) {
        judgement = Judge(engine, kEngineFile);
    }
    if (Judged(judgement)) {
        return judgement;
    }
    // Only the module's lack of an allocator counts as a problem. An engine without one gets a
    // note and a differing runtime gets a warning, and neither changes the verdict.
    if (ours == nullptr) {
        printf("ERROR    runtime: the module imports no operator new or delete\n");
        ++*problems;
    } else if (theirs == nullptr) {
        printf("NOTE     runtime: the engine's %s imports no operator new or delete, so which runtime the "
               "engine allocates with cannot be told; the module uses %s\n", kEngineLibrary, ours);
    } else if (SameModuleName(ours, theirs)) {
        printf("ok       runtime: the engine's %s allocates with %s, as the module does\n", kEngineLibrary, theirs);
    } else {
        printf("WARNING  runtime: the engine's %s allocates with %s, the module with %s; channels are freed by "
               "their own destructor, with the module's runtime, so this works, but to match the engine build "
               "the module with -DHST_RUNTIME_DLL=%s\n", kEngineLibrary, theirs, ours, theirs);
    }
    // The runtime DLL to check is the one the module takes its allocator from, so without it the
    // system imports, kernel32.dll included, are not checked.
    if (ours != nullptr) {
        judgement = CheckSystemImports(module, ours, folder, problems);
        if (Judged(judgement)) {
            return judgement;
        }
    }
    // The counter is added to and not reset here, so problems the caller had counted beforehand
    // also make the verdict "not compatible".
    return {*problems == 0 ? Verdict::kCompatible : Verdict::kNotCompatible, nullptr};
}
