#include "EngineCheck.h"

#include <algorithm>
#include <array>
#include <deque>

#include "Paths.h"

namespace hst::check {

namespace {

// The global allocation functions in the MSVC ABI (scalar and array forms).
constexpr std::array<std::string_view, 4> kAllocatorNames = {"??2@YAPAXI@Z", "??3@YAXPAX@Z", "??_U@YAPAXI@Z",
                                                             "??_V@YAXPAX@Z"};
constexpr int kMaxNearMisses = 4;
// A listing's lines before "... and N more": a crafted file can name thousands.
constexpr size_t kMaxListed = 20;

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
    const std::optional<std::string> readable =
        platform.names != nullptr ? platform.names->Undecorate(decorated) : std::nullopt;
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
constexpr Unjudged kTimerFile = {"the engine folder's HighSpeedTimer module",
                                 "the HighSpeedTimer module's tables are too large to check",
                                 "the HighSpeedTimer module's tables cannot be read"};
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

std::string MissingNameLine(std::string_view name, const pe::Image& engine, const CheckPlatform& platform) {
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
    return text;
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
    std::vector<std::string> missing;
    ForEachImportFrom(module, runtimeDll, [&](std::string_view name) {
        if (!Exports(local, name)) {
            missing.push_back("the engine folder's " + runtimeDll + " has no " + std::string(name) +
                              ", which the module imports");
        }
        return true;
    }, report);
    ListMissing(missing, "functions", report);
    if (auto judgement = Unreadable(module, kModuleFile, report)) {
        return judgement;
    }
    if (auto judgement = Unreadable(local, kRuntimeFile, report)) {
        return judgement;
    }
    if (missing.empty()) {
        report.Add({Tag::kOk, "system",
                    runtimeDll + " (the engine folder's) has every function the module imports from it"});
    }
    problems += static_cast<int>(missing.size());
    return std::nullopt;
}

// The running system's own library 'dll', where the check runs on Windows.
std::optional<std::vector<uint8_t>> SystemLibrary(const CheckPlatform& platform, std::string_view dll) {
    return platform.system != nullptr ? platform.system->ReadSystemLibrary(dll) : std::nullopt;
}

// What the module imports from 'dll' against the running system's library, where the check runs
// on Windows: the problems.
int AgainstTheSystem(const pe::Image& module, std::string_view dll, const CheckPlatform& platform, Report& report) {
    if (platform.system == nullptr) {
        report.Add({Tag::kNote, "system", std::string(dll) + " is checked against the running system on Windows only"});
        return 0;
    }
    return platform.system->CheckSystemLibrary(module, dll, report);
}

// The module's imports from kernel32.dll and from its runtime DLL: the engine folder's copy when it
// ships one (the one the engine loads, read without running it), or the system's.
std::optional<Judgement> CheckSystemImports(const pe::Image& module, const std::string& runtimeDll,
                                            const FolderReader& folder, const CheckPlatform& platform,
                                            Report& report, int& problems) {
    problems += AgainstTheSystem(module, "kernel32.dll", platform, report);
    const std::optional<std::vector<uint8_t>> local = folder(runtimeDll);
    if (!local) {
        problems += AgainstTheSystem(module, runtimeDll, platform, report);
        return Unreadable(module, kModuleFile, report);
    }
    return CheckLocalRuntime(module, runtimeDll, *local, report, problems);
}

// What in an image's headers would make Windows refuse to load it, one ERROR each: the problems.
int CheckHeaders(const pe::Image& image, std::string_view file, Report& report) {
    const std::vector<pe::LoaderFault> faults = image.LoaderFaults();
    for (const pe::LoaderFault& fault : faults) {
        report.Add({Tag::kError, "image", "Windows would refuse to load " + std::string(file) + " (" + fault.text + ")"});
    }
    return static_cast<int>(faults.size());
}

// "1 name", "2 names".
std::string Counted(size_t count, std::string_view noun) {
    return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

// Windows' own libraries that an engine's library may forward to or import from, for a check
// without the system at hand: a forwarder to any other library not in the engine folder binds
// nowhere. API sets (api-ms-win-*, ext-ms-*) are Windows' names for parts of these; Microsoft's
// C and C++ runtimes (msvcr71.dll, msvcp140.dll, vcruntime140.dll) are installed system-wide by
// their redistributables, so they count as the system's too.
constexpr std::array<std::string_view, 48> kWindowsLibraries = {
    "advapi32.dll", "bcrypt.dll",   "comctl32.dll", "comdlg32.dll", "crypt32.dll",  "d3d9.dll",     "dbghelp.dll",
    "ddraw.dll",    "dinput.dll",   "dinput8.dll",  "dsound.dll",   "dwmapi.dll",   "gdi32.dll",    "gdiplus.dll",
    "imagehlp.dll", "imm32.dll",    "iphlpapi.dll", "kernel32.dll", "kernelbase.dll", "mpr.dll",    "msacm32.dll",
    "msimg32.dll",  "msvcrt.dll",   "netapi32.dll", "ntdll.dll",    "ole32.dll",    "oleaut32.dll", "opengl32.dll",
    "powrprof.dll", "psapi.dll",    "rpcrt4.dll",   "secur32.dll",  "setupapi.dll", "shell32.dll",  "shlwapi.dll",
    "ucrtbase.dll", "user32.dll",   "userenv.dll",  "usp10.dll",    "uxtheme.dll",  "version.dll",  "winhttp.dll",
    "wininet.dll",  "winmm.dll",    "winspool.drv", "wintrust.dll", "ws2_32.dll",   "wsock32.dll"};

bool IsWindowsLibrary(std::string_view dll) {
    const auto startsWith = [&](std::string_view prefix) {
        return dll.size() >= prefix.size() && SameModuleName(dll.substr(0, prefix.size()), prefix);
    };
    if (startsWith("api-ms-win-") || startsWith("ext-ms-") || startsWith("msvcr") || startsWith("msvcp") ||
        startsWith("vcruntime") || startsWith("mfc")) {
        return true;
    }
    for (std::string_view known : kWindowsLibraries) {
        if (SameModuleName(dll, known)) {
            return true;
        }
    }
    return false;
}

// Libraries that Windows keeps in its side-by-side store, in versions an application's manifest
// selects: the Visual C++ 2005 and 2008 runtimes (only there), the common controls 6 and GDI+ (an
// older copy in the system folder). The system folder cannot say what such an import binds to.
bool IsSideBySide(std::string_view dll) {
    for (std::string_view prefix : {"msvcr8", "msvcp8", "msvcm8", "msvcr9", "msvcp9", "msvcm9", "mfc8", "mfc9",
                                    "atl8", "atl9"}) {
        if (dll.size() >= prefix.size() && SameModuleName(dll.substr(0, prefix.size()), prefix)) {
            return true;
        }
    }
    return SameModuleName(dll, "comctl32.dll") || SameModuleName(dll, "gdiplus.dll");
}

constexpr int kMaxForwards = 8;  // a forwarder to a forwarder ...: no loader follows a loop for ever

// What an export the module needs resolves to in the engine's library and, through forwarders, in
// the libraries it forwards to: a text saying why Windows could not bind it, or nothing when it
// can (or, natively, cannot be followed further: 'unfollowed' is then set).
std::optional<std::string> BindingFault(std::string_view imageName, const pe::ExportTarget& target,
                                        const FolderReader& folder, const CheckPlatform& platform, int depth,
                                        bool& unfollowed) {
    if (target.fault != pe::ExportFault::kNone) {
        return std::string(imageName) + "'s export " + (target.name.empty() ? "#" + std::to_string(target.ordinal)
                                                                            : std::string(target.name)) +
               ": " + target.FaultText();
    }
    if (!target.forwarder) {
        return std::nullopt;
    }
    const pe::Forwarder& forwarder = *target.forwarder;
    const std::string dll = forwarder.DllFile();
    if (depth >= kMaxForwards) {
        return std::string(imageName) + " forwards " + std::string(forwarder.text) + " through more than " +
               std::to_string(kMaxForwards) + " libraries";
    }
    std::optional<std::vector<uint8_t>> bytes = folder(dll);
    const bool inFolder = bytes.has_value();
    if (!bytes) {
        bytes = SystemLibrary(platform, dll);
    }
    if (!bytes) {
        if (platform.system == nullptr && IsWindowsLibrary(dll)) {
            unfollowed = true;
            return std::nullopt;
        }
        return std::string(imageName) + " forwards to " + std::string(forwarder.text) + ", but " + dll +
               (platform.system != nullptr ? " is neither in the engine folder nor on this system"
                                              : " is neither in the engine folder nor one of Windows' own libraries");
    }
    pe::Image next;
    const std::string nextName = (inFolder ? "the engine folder's " : "this system's ") + dll;
    if (next.Open(*bytes) != pe::Status::kOk) {
        return std::string(imageName) + " forwards to " + std::string(forwarder.text) + ", but " + nextName + " is " +
               std::string(pe::StatusText(next.Open(*bytes)));
    }
    const pe::Resolved found = forwarder.ByOrdinal() ? next.ResolveOrdinal(forwarder.ordinal) : next.Resolve(forwarder.name);
    if (!found.NotExported() && !found.Found()) {
        return std::string(imageName) + " forwards to " + std::string(forwarder.text) + ", but the export tables of " +
               nextName + " cannot be read: it is " + std::string(pe::StatusText(found.status));
    }
    if (!found.Found()) {
        return std::string(imageName) + " forwards to " + std::string(forwarder.text) + ", which " + nextName +
               " does not export";
    }
    return BindingFault(nextName, *found.target, folder, platform, depth + 1, unfollowed);
}

// Whether Windows could bind every name the module imports from the engine's library: its
// export names in the order the loader's search needs, each name's ordinal and address sound, and
// each forwarder leading to a library that has the name.
int CheckBindings(const pe::Image& module, const pe::Image& engine, const FolderReader& folder,
                  const CheckPlatform& platform, Report& report) {
    const std::string library(kEngineLibrary);
    if (const std::optional<pe::NamesOutOfOrder> unsorted = engine.UnsortedExportNames()) {
        report.Add({Tag::kError, "names", "Windows would not find every name in the engine's " + library + ": " +
                                              unsorted->Text()});
        return 1;
    }
    std::vector<std::string> faults;
    bool unfollowed = false;
    ForEachImportFrom(module, kEngineLibrary, [&](std::string_view name) {
        if (const std::optional<pe::ExportTarget> target = engine.Resolve(name).target) {
            if (auto fault = BindingFault("the engine's " + library, *target, folder, platform, 0, unfollowed)) {
                faults.push_back(*fault);
            }
        }
        return true;
    }, report);
    if (!faults.empty()) {
        report.Add({Tag::kError, "names",
                    "Windows would refuse to load the module: " + Counted(faults.size(), "name") + " it imports from the "
                    "engine's " + library + " cannot be bound"});
        ListMissing(faults, "names", report);
    }
    if (unfollowed) {
        report.Add({Tag::kNote, "names", "the engine's " + library + " forwards names to system libraries, which are "
                                         "followed on Windows only"});
    }
    return static_cast<int>(faults.size());
}

// A library that a load brings in, with the bytes its image reads.
struct LoadedLibrary {
    std::string name;  // as the importer names it
    std::string shown;  // "the engine's Velkor.dll", "the engine folder's msvcrt.dll"
    std::vector<uint8_t> bytes;
    pe::Image image;
};

// "#12" for an import by ordinal.
std::string ImportText(const pe::Import& import) {
    return import.ByOrdinal() ? "#" + std::to_string(import.ordinal) : std::string(import.name);
}

// "a, b and c".
std::string Listed(const std::vector<std::string>& names) {
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    }
    return text;
}

// What the libraries the module's load brings in from the engine folder (the engine's library,
// the module's other imports found there, and what each of them imports from there in turn)
// import from one another and from the system's libraries, against those libraries' export
// tables, forwarders followed: Windows refuses the whole load for one function a library lacks,
// where Wine binds a stub that fails only when called, so no trial under Wine can tell. Without
// the system's libraries (natively) what they import from Windows' own is named in a NOTE; from
// any other library not in the folder, it binds nowhere. The problems.
int CheckEngineLibraries(const pe::Image& module, const pe::Image& engine, const FolderReader& folder,
                         const CheckPlatform& platform, Report& report) {
    std::deque<LoadedLibrary> inFolder;
    std::vector<std::string> seen = {std::string(kEngineLibrary)};
    std::vector<std::string> faults;
    std::vector<std::string> shownLibraries = {std::string(kEngineLibrary)};
    std::vector<std::string> systemLibraries;
    std::deque<LoadedLibrary> system;
    bool unfollowed = false;
    const auto known = [](const std::vector<std::string>& names, std::string_view name) {
        return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return SameModuleName(n, name); });
    };
    std::vector<std::string> absent;  // from the folder: each looked for once
    // The engine folder's library 'dll' as the load finds it, when it is there and not yet walked.
    // The module's own imports from a library in the folder that is no image are another check's.
    const auto bringIn = [&](std::string_view dll, const std::string& importer, bool quiet) {
        if (known(seen, dll) || known(absent, dll)) {
            return;
        }
        std::optional<std::vector<uint8_t>> bytes = folder(dll);
        if (!bytes) {
            absent.emplace_back(dll);
            return;
        }
        seen.emplace_back(dll);
        LoadedLibrary& library = inFolder.emplace_back();
        library.name = std::string(dll);
        library.shown = "the engine folder's " + library.name;
        library.bytes = std::move(*bytes);
        const pe::Status status = library.image.Open(library.bytes);
        if (status != pe::Status::kOk) {
            if (!quiet) {
                faults.push_back(importer + " imports from " + library.shown + ", which is " +
                                 std::string(pe::StatusText(status)));
            }
            inFolder.pop_back();
            return;
        }
        shownLibraries.push_back(library.name);
    };
    // The system's library 'dll', read once; null when there is none.
    const auto systemLibrary = [&](std::string_view dll) -> const LoadedLibrary* {
        for (const LoadedLibrary& library : system) {
            if (SameModuleName(library.name, dll)) {
                return library.bytes.empty() ? nullptr : &library;
            }
        }
        LoadedLibrary& library = system.emplace_back();
        library.name = std::string(dll);
        library.shown = "this system's " + library.name;
        if (std::optional<std::vector<uint8_t>> bytes = SystemLibrary(platform, dll)) {
            library.bytes = std::move(*bytes);
            if (library.image.Open(library.bytes) != pe::Status::kOk) {
                library.bytes.clear();
            }
        }
        return library.bytes.empty() ? nullptr : &library;
    };
    size_t checked = 0;  // imports looked up: a library that imports nothing earns no "ok"
    std::vector<std::string> unreadable;  // libraries whose export tables cannot be judged here
    // Says once, for the library 'shown', why what is imported from it is not checked.
    const auto unchecked = [&](const std::string& shown, const std::string& why) {
        if (!known(unreadable, shown)) {
            unreadable.push_back(shown);
            report.Add({Tag::kNote, "system", shown + " is " + why +
                                                  ": what the engine folder's libraries import from it is not checked "
                                                  "in the files"});
        }
    };
    const auto checkImports = [&](const pe::Image& image, const std::string& importer) {
        image.ForEachImport([&](const pe::Import& import) {
            ++checked;
            const pe::Image* target = nullptr;
            std::string shown;
            if (SameModuleName(import.dll, kEngineLibrary)) {
                target = &engine;  // a library of the folder's that imports back from the core library
                shown = "the engine's " + std::string(kEngineLibrary);
            } else {
                bringIn(import.dll, importer, false);
                for (const LoadedLibrary& library : inFolder) {
                    if (SameModuleName(library.name, import.dll)) {
                        target = &library.image;
                        shown = library.shown;
                    }
                }
                if (target == nullptr && !known(absent, import.dll)) {
                    return true;  // in the folder but no image: said once, by bringIn
                }
            }
            if (target == nullptr) {
                if (platform.system == nullptr) {
                    if (!IsWindowsLibrary(import.dll)) {
                        faults.push_back(importer + " imports " + ImportText(import) + " from " +
                                         std::string(import.dll) +
                                         ", which is neither in the engine folder nor one of Windows' own libraries");
                    } else if (!known(systemLibraries, import.dll)) {
                        systemLibraries.emplace_back(import.dll);
                    }
                    return true;
                }
                const LoadedLibrary* library = systemLibrary(import.dll);
                if (library == nullptr && IsSideBySide(import.dll)) {
                    unchecked("this system's " + std::string(import.dll),
                              "not in the system folder (the loader finds it in the side-by-side store, through the "
                              "engine's manifest)");
                    return true;
                }
                if (library == nullptr) {
                    faults.push_back(importer + " imports " + ImportText(import) + " from " + std::string(import.dll) +
                                     ", which is neither in the engine folder nor on this system");
                    return true;
                }
                target = &library->image;
                shown = library->shown;
                if (!known(systemLibraries, import.dll)) {
                    systemLibraries.emplace_back(import.dll);
                }
            }
            const pe::Resolved resolved =
                import.ByOrdinal() ? target->ResolveOrdinal(import.ordinal) : target->Resolve(import.name);
            const std::optional<pe::ExportTarget>& found = resolved.target;
            if (!found && !resolved.NotExported()) {
                // Not "missing": its export table could not be read to its end.
                unchecked(shown, std::string(pe::StatusText(resolved.status)));
            } else if (!found && !SameModuleName(import.dll, kEngineLibrary) && IsSideBySide(import.dll) &&
                       platform.system != nullptr) {
                // The system folder's copy may be an older version than the one the manifest selects.
                unchecked(shown, "the system folder's copy, which lacks " + ImportText(import) +
                                     "; the engine's manifest may select a newer one from the side-by-side store");
            } else if (!found) {
                faults.push_back(importer + " imports " + ImportText(import) + " from " + std::string(import.dll) +
                                 ", which " + shown + " does not export");
            } else if (auto fault = BindingFault(shown, *found, folder, platform, 0, unfollowed)) {
                faults.push_back(importer + " imports " + ImportText(import) + ": " + *fault);
            }
            return true;
        });
    };
    module.ForEachImport([&](const pe::Import& import) {
        if (!SameModuleName(import.dll, kEngineLibrary)) {
            bringIn(import.dll, "the module", true);
        }
        return true;
    });
    checkImports(engine, "the engine's " + std::string(kEngineLibrary));
    for (size_t i = 0; i < inFolder.size(); ++i) {  // grows as each brings in more
        checkImports(inFolder[i].image, inFolder[i].shown);
    }
    if (!faults.empty()) {
        report.Add({Tag::kError, "system",
                    "Windows would refuse to load the module: " + Counted(faults.size(), "function") +
                        " that the engine folder's libraries import cannot be bound"});
        ListMissing(faults, "functions", report);
    } else if (platform.system != nullptr && checked > 0 && unreadable.empty()) {
        const bool one = shownLibraries.size() == 1;
        report.Add({Tag::kOk, "system", "the engine folder's " + Listed(shownLibraries) +
                                            (one ? " finds every function it imports" : " find every function they import") +
                                            (systemLibraries.empty() ? "" : " from " + Listed(systemLibraries))});
    }
    if (platform.system == nullptr && !systemLibraries.empty()) {
        report.Add({Tag::kNote, "system", "what the engine folder's " + Listed(shownLibraries) +
                                              (shownLibraries.size() == 1 ? " imports" : " import") + " from " +
                                              Listed(systemLibraries) +
                                              " is checked against the system's libraries on Windows only"});
    }
    return static_cast<int>(faults.size());
}

// A channel module of a plug-in author's, built on the timer's SDK, imports the timer class from
// the HighSpeedTimer module: the engine must find that file beside its own, with every name.
std::optional<Judgement> CheckTimerModuleImports(const pe::Image& module, const FolderReader& folder, Report& report,
                                                 int& problems) {
    const std::string timerModule(kTimerModuleFile);
    size_t needed = 0;
    ForEachImportFrom(module, timerModule, [&](std::string_view) {
        ++needed;
        return true;
    }, report);
    if (needed == 0) {
        return std::nullopt;
    }
    const std::optional<std::vector<uint8_t>> bytes = folder(timerModule);
    if (!bytes) {
        report.Add({Tag::kError, "timer",
                    "the module imports " + Counted(needed, "name") + " from " + timerModule +
                        ", the HighSpeedTimer module, which is not in the engine folder (the one that holds "
                        "Velkor.dll, where Windows' default search finds it; a folder of plug-ins below is not searched): copy bin\\" +
                        timerModule + " of the HighSpeedTimer release into the engine folder"});
        ++problems;
        return std::nullopt;
    }
    pe::Image timer;
    const pe::Status status = timer.Open(*bytes);
    if (status != pe::Status::kOk) {
        report.Add({Tag::kError, "timer", "the engine folder's " + timerModule + " is " + std::string(pe::StatusText(status))});
        return CannotTell("the engine folder's HighSpeedTimer module cannot be read");
    }
    std::vector<std::string> missing;
    ForEachImportFrom(module, timerModule, [&](std::string_view name) {
        if (!Exports(timer, name)) {
            missing.push_back("the engine folder's " + timerModule + " has no " + std::string(name) +
                              ", which the module imports");
        }
        return true;
    }, report);
    if (auto judgement = Unreadable(timer, kTimerFile, report)) {
        return judgement;
    }
    ListMissing(missing, "names", report);
    if (missing.empty()) {
        report.Add({Tag::kOk, "timer", "the engine folder's " + timerModule + " exports " +
                                           (needed == 1 ? "the name" : "all " + Counted(needed, "name")) +
                                           " the module imports from it"});
    }
    problems += static_cast<int>(missing.size());
    return std::nullopt;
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
                    "; channels are freed by their own destructor, with the module's runtime, so this module works "
                    "as it is; a module that allocates as the engine does is built from the HighSpeedTimer sources "
                    "with -DHST_RUNTIME_DLL=" + *theirs + " (their README, \"Installing into an engine\")"});
    }
}

}  // namespace

void ListMissing(const std::vector<std::string>& lines, std::string_view what, Report& report) {
    for (size_t i = 0; i < lines.size() && i < kMaxListed; ++i) {
        report.Add({Tag::kMissing, "", lines[i]});
    }
    if (lines.size() > kMaxListed) {
        report.Continue("... and " + std::to_string(lines.size() - kMaxListed) + " more " + std::string(what) +
                        " (" + std::to_string(lines.size()) + " in all)");
    }
}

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
        findings.lines.push_back(MissingNameLine(name, engine, platform));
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
    problems += CheckHeaders(module, "the module", report);
    problems += CheckHeaders(engine, kEngineLibrary, report);
    const NameFindings names = CompareNames(module, engine, platform, report);
    if (auto judgement = EitherUnreadable(module, engine, report)) {
        return *judgement;
    }
    const std::string library(kEngineLibrary);
    const std::string needed = std::to_string(names.needed);
    if (names.missing == 0) {
        // Exported is not yet bound: say "ok" only when every name leads somewhere.
        const int unbound = CheckBindings(module, engine, folder, platform, report);
        if (unbound == 0) {
            report.Add({Tag::kOk, "names", "the engine's " + library + " exports all " + needed +
                                               " names the module imports from it"});
        }
        problems += unbound;
    } else if (names.missing == names.needed) {
        // The names themselves would say nothing more: none of them is there.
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
        ListMissing(names.lines, "names", report);
        problems += names.missing + CheckBindings(module, engine, folder, platform, report);
    }
    if (auto judgement = EitherUnreadable(module, engine, report)) {
        return *judgement;
    }

    const std::optional<std::string> ours = AllocatorRuntime(module);
    const std::optional<std::string> theirs = AllocatorRuntime(engine);
    if (auto judgement = EitherUnreadable(module, engine, report)) {
        return *judgement;
    }
    ReportRuntimes(ours, theirs, report, problems);
    problems += CheckEngineLibraries(module, engine, folder, platform, report);
    if (ours) {
        if (auto judgement = CheckSystemImports(module, *ours, folder, platform, report, problems)) {
            return *judgement;
        }
    }
    if (auto judgement = CheckTimerModuleImports(module, folder, report, problems)) {
        return *judgement;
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
