#include "EngineCheck.h"

#include <array>

#include "Paths.h"

namespace hst::check {

namespace {

// The global allocation functions in the MSVC ABI (scalar and array forms).
constexpr std::array<std::string_view, 4> kAllocatorNames = {"??2@YAPAXI@Z", "??3@YAXPAX@Z", "??_U@YAPAXI@Z",
                                                             "??_V@YAXPAX@Z"};
constexpr int kMaxNearMisses = 4;

// A decorated member name up to and including the "@@" that closes its scope
// ("?DoEvent@Kro_Channel@@" of "?DoEvent@Kro_Channel@@UAEXHK@Z"): the same member, whatever its
// signature. Empty for names without one (plain C names).
std::string_view MemberPrefix(std::string_view decorated) {
    if (decorated.empty() || decorated[0] != '?') {
        return {};
    }
    const size_t close = decorated.find("@@", 1);
    return close == std::string_view::npos ? std::string_view{} : decorated.substr(0, close + 2);
}

// "`readable` (decorated)", or the decorated name alone where there is no readable form.
std::string ShownName(std::string_view decorated, const CheckPlatform& platform) {
    const std::optional<std::string> readable = platform.Undecorate(decorated);
    if (!readable || *readable == decorated) {
        return "`" + std::string(decorated) + "`";
    }
    return "`" + *readable + "` (" + std::string(decorated) + ")";
}

// Which file could not be judged, and why, as the verdict gives it.
struct Unjudged {
    std::string_view file;      // for the ERROR line
    std::string_view tooLarge;  // the verdict's reason when the budget ran out
    std::string_view damaged;   // and when a table is damaged
};
constexpr Unjudged kModuleFile = {"the module", "the module's tables are too large to check",
                                  "the module's tables cannot be read"};
constexpr Unjudged kEngineFile = {"the engine's library", "the library's tables are too large to check",
                                  "the library's tables cannot be read"};
constexpr Unjudged kRuntimeFile = {"the engine folder's runtime DLL", "the runtime DLL's tables are too large to check",
                                   "the runtime DLL's tables cannot be read"};

// Nothing while 'image' has given no fault; otherwise says so and gives "cannot tell".
std::optional<Judgement> Unreadable(const pe::Image& image, const Unjudged& file, Report& report) {
    const pe::Status fault = image.Fault();
    if (fault == pe::Status::kOk) {
        return std::nullopt;
    }
    report.Add({Tag::kError, "", std::string(file.file) + " is " + std::string(pe::StatusText(fault))});
    return CannotTell(std::string(fault == pe::Status::kTooLarge ? file.tooLarge : file.damaged));
}

std::optional<Judgement> EitherUnreadable(const pe::Image& module, const pe::Image& engine, Report& report) {
    if (auto judgement = Unreadable(module, kModuleFile, report)) {
        return judgement;
    }
    return Unreadable(engine, kEngineFile, report);
}

void ReportMissingName(std::string_view name, const pe::Image& engine, const CheckPlatform& platform,
                       Report& report) {
    std::string text = "needs " + ShownName(name, platform);
    const std::string_view member = MemberPrefix(name);
    int shown = 0;
    if (!member.empty()) {
        engine.ForEachExport([&](std::string_view exported) {
            if (!exported.starts_with(member)) {
                return true;
            }
            text += shown == 0 ? "; the engine's library has " : " and ";
            text += ShownName(exported, platform);
            return ++shown < kMaxNearMisses;
        });
    }
    if (shown == 0) {
        text += "; the engine's library has no member of that name";
    }
    report.Add({Tag::kMissing, "", text});
}

// The module's imports from its runtime DLL against the engine folder's copy of that DLL.
std::optional<Judgement> CheckLocalRuntime(const pe::Image& module, const std::string& runtimeDll,
                                           const std::vector<uint8_t>& bytes, Report& report, int& problems) {
    pe::Image local;
    const pe::Status status = local.Open(bytes);
    if (status != pe::Status::kOk) {
        report.Add({Tag::kError, "", "the engine folder's " + runtimeDll + " is " + std::string(pe::StatusText(status))});
        return CannotTell(std::string(kRuntimeFile.damaged));
    }
    int missing = 0;
    ForEachImportFrom(module, runtimeDll, [&](std::string_view name) {
        if (!Exports(local, name)) {
            report.Add({Tag::kMissing, "",
                        "the engine folder's " + runtimeDll + " has no " + std::string(name) + ", which the module imports"});
            ++missing;
        }
        return true;
    }, report);
    if (auto judgement = Unreadable(module, kModuleFile, report)) {
        return judgement;
    }
    if (auto judgement = Unreadable(local, kRuntimeFile, report)) {
        return judgement;
    }
    if (missing == 0) {
        report.Add({Tag::kOk, "system",
                    runtimeDll + " (the engine folder's) has every function the module imports from it"});
    }
    problems += missing;
    return std::nullopt;
}

// The module's imports from kernel32.dll and from its runtime DLL: the engine folder's copy when it
// ships one (the one the engine loads, read without running it), or the system's.
std::optional<Judgement> CheckSystemImports(const pe::Image& module, const std::string& runtimeDll,
                                            const FolderReader& folder, const CheckPlatform& platform,
                                            Report& report, int& problems) {
    problems += platform.CheckSystemLibrary(module, "kernel32.dll", report);
    const std::optional<std::vector<uint8_t>> local = folder(runtimeDll);
    if (!local) {
        problems += platform.CheckSystemLibrary(module, runtimeDll, report);
        return Unreadable(module, kModuleFile, report);
    }
    return CheckLocalRuntime(module, runtimeDll, *local, report, problems);
}

void ReportRuntimes(const std::optional<std::string>& ours, const std::optional<std::string>& theirs,
                    Report& report, int& problems) {
    const std::string library(kEngineLibrary);
    if (!ours) {
        report.Add({Tag::kError, "runtime", "the module imports no operator new or delete"});
        ++problems;
    } else if (!theirs) {
        report.Add({Tag::kNote, "runtime",
                    "the engine's " + library + " imports no operator new or delete, so which runtime the engine "
                    "allocates with cannot be told; the module uses " + *ours});
    } else if (SameModuleName(*ours, *theirs)) {
        report.Add({Tag::kOk, "runtime", "the engine's " + library + " allocates with " + *theirs + ", as the module does"});
    } else {
        report.Add({Tag::kWarning, "runtime",
                    "the engine's " + library + " allocates with " + *theirs + ", the module with " + *ours +
                    "; channels are freed by their own destructor, with the module's runtime, so this works, but "
                    "to match the engine build the module with -DHST_RUNTIME_DLL=" + *theirs});
    }
}

}  // namespace

bool Exports(const pe::Image& image, std::string_view name) {
    bool found = false;
    image.ForEachExport([&](std::string_view exported) {
        found = exported == name;
        return !found;
    });
    return found;
}

pe::Status ForEachImportFrom(const pe::Image& image, std::string_view dll,
                             const std::function<bool(std::string_view name)>& visit, Report& report) {
    bool byOrdinal = false;
    const pe::Status status = image.ForEachImport([&](const pe::Import& import) {
        if (!SameModuleName(import.dll, dll)) {
            return true;
        }
        if (import.ByOrdinal()) {
            byOrdinal = true;
            return true;
        }
        return visit(import.name);
    });
    if (status == pe::Status::kOk && byOrdinal) {
        report.Add({Tag::kNote, "", "the module imports from " + std::string(dll) +
                                        " by ordinal, which cannot be checked by name"});
    }
    return status;
}

std::optional<std::string> AllocatorRuntime(const pe::Image& image) {
    std::optional<std::string> dll;
    const pe::Status status = image.ForEachImport([&](const pe::Import& import) {
        for (std::string_view allocator : kAllocatorNames) {
            if (!import.ByOrdinal() && import.name == allocator) {
                dll = std::string(import.dll);
                return false;
            }
        }
        return true;
    });
    return status == pe::Status::kOk ? dll : std::nullopt;
}

NameFindings CompareNames(const pe::Image& module, const pe::Image& engine, const CheckPlatform& platform,
                          Report& report) {
    NameFindings findings;
    ForEachImportFrom(module, kEngineLibrary, [&](std::string_view name) {
        ++findings.needed;
        if (Exports(engine, name)) {
            return true;
        }
        if (engine.Fault() != pe::Status::kOk) {
            return false;  // not missing: the engine's table could not be read to its end
        }
        ++findings.missing;
        ReportMissingName(name, engine, platform, report);
        return true;
    }, report);
    return findings;
}

Judgement CompareWithEngine(const pe::Image& module, const pe::Image& engine, const FolderReader& folder,
                            const CheckPlatform& platform, Report& report, int& problems) {
    // Both files' tables must read to their ends before either can be said to lack anything.
    for (const pe::Image* image : {&module, &engine}) {
        image->ForEachImport([](const pe::Import&) { return true; });
        image->ForEachExport([](std::string_view) { return true; });
    }
    if (auto judgement = EitherUnreadable(module, engine, report)) {
        return *judgement;
    }
    const NameFindings names = CompareNames(module, engine, platform, report);
    if (auto judgement = EitherUnreadable(module, engine, report)) {
        return *judgement;
    }
    const std::string library(kEngineLibrary);
    const std::string needed = std::to_string(names.needed);
    if (names.missing == 0) {
        report.Add({Tag::kOk, "names", "the engine's " + library + " exports all " + needed +
                                           " names the module imports from it"});
    } else if (names.missing == names.needed) {
        // Not one of the engine's classes' names: some other library under the core library's
        // name, about which the module's needs say nothing.
        report.Add({Tag::kError, "names",
                    "the " + library + " in the engine folder exports none of the " + needed +
                        " names the module imports from the engine's core library: it does not look like the "
                        "engine's " + library + "; name the folder that holds the engine's own"});
        return CannotTell("the library is not the engine's core library");
    } else {
        report.Add({Tag::kError, "names",
                    "the engine's " + library + " lacks " + std::to_string(names.missing) + " of the " + needed +
                        " names the module imports from it; Windows would refuse to load the module (\"entry "
                        "point not found\"): a module built against this engine's own headers is needed"});
        problems += names.missing;
    }

    const std::optional<std::string> ours = AllocatorRuntime(module);
    const std::optional<std::string> theirs = AllocatorRuntime(engine);
    if (auto judgement = EitherUnreadable(module, engine, report)) {
        return *judgement;
    }
    ReportRuntimes(ours, theirs, report, problems);
    if (ours) {
        if (auto judgement = CheckSystemImports(module, *ours, folder, platform, report, problems)) {
            return *judgement;
        }
    }
    return {problems == 0 ? Verdict::kCompatible : Verdict::kNotCompatible, ""};
}

std::string VerdictText(const Judgement& judgement) {
    switch (judgement.verdict) {
    case Verdict::kCompatible: return "compatible";
    case Verdict::kNamesCompatible: return "names compatible; trial not run natively";
    case Verdict::kNotCompatible: return "not compatible";
    case Verdict::kCannotTell: return "cannot tell: " + judgement.reason;
    }
    return "cannot tell";
}

}  // namespace hst::check
