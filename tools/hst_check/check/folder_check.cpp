// The check of one module against one engine folder, as a user runs it: the files read with a
// message for each way they can be missing, the comparison, and where the system can, the trial.
#include "EngineCheck.h"
#include "Paths.h"

namespace hst::check {

namespace {

// An image file's bytes and its headers, which point into them.
struct ImageFile {
    std::vector<uint8_t> bytes;
    pe::Image image;
};

// What to do about a file whose headers cannot be read, by what is wrong with them; 'advice' where
// the file is no image at all.
std::string_view AdviceFor(pe::Status status, std::string_view advice) {
    switch (status) {
    case pe::Status::kNot32Bit:
        return "the module is a 32-bit DLL, which only a 32-bit engine loads: name the folder of a 32-bit engine's "
               "files";
    case pe::Status::kTruncated:
    case pe::Status::kCorrupt: return "copy it there again from its installation";
    default: return advice;
    }
}

// The verdict's reason when a file's headers cannot be read: what the file is, not only that it
// could not be read.
std::string StatusReason(std::string_view what, pe::Status status) {
    switch (status) {
    case pe::Status::kNot32Bit: return std::string(what) + " is not a 32-bit x86 image";
    case pe::Status::kNotPe: return std::string(what) + " is not a PE image";
    case pe::Status::kTruncated: return std::string(what) + " is truncated";
    default: return std::string(what) + " cannot be read";
    }
}

// Reads 'path' and opens its headers; on failure says what is wrong and what to do, and gives the
// verdict's reason. 'what' names the file ("the module", "the engine's library").
std::optional<std::string> ReadImage(const std::string& path, std::string_view what, std::string_view advice,
                                     const CheckPlatform& platform, Report& report, ImageFile& file) {
    const std::string name(what);
    const std::string cannotBeRead = name + " cannot be read";
    switch (platform.files.KindOf(path)) {
    case PathKind::kMissing:
        report.Add({Tag::kError, "", "there is no " + path + ": " + std::string(advice)});
        return cannotBeRead;
    case PathKind::kFolder:
        report.Add({Tag::kError, "", path + " is a folder, not " + name + ": " + std::string(advice)});
        return cannotBeRead;
    case PathKind::kFile: break;
    }
    std::optional<std::vector<uint8_t>> bytes = platform.files.Read(path);
    if (!bytes) {
        report.Add({Tag::kError, "", path + " cannot be read: check that this account may read it"});
        return cannotBeRead;
    }
    if (bytes->empty()) {
        report.Add({Tag::kError, "", path + " is empty (0 bytes): copy " + name + " there again from its installation"});
        return cannotBeRead;
    }
    file.bytes = std::move(*bytes);
    const pe::Status status = file.image.Open(file.bytes);
    if (status != pe::Status::kOk) {
        report.Add({Tag::kError, "", name + " " + path + " is " + std::string(pe::StatusText(status)) + ": " +
                                         std::string(AdviceFor(status, advice))});
        return StatusReason(what, status);
    }
    return std::nullopt;
}

// The file part of a path, either separator.
std::string_view FileOf(std::string_view path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Whether 'module' imports anything from the HighSpeedTimer module: a plug-in author's channel
// module built on its SDK.
bool BuiltOnTheSdk(const pe::Image& module) {
    bool imports = false;
    module.ForEachImport([&](const pe::Import& import) {
        imports = SameModuleName(import.dll, kTimerModuleFile);
        return !imports;
    });
    return imports;
}

// GetType and InitDLL, or the verdict having said which is missing: an author's module built on
// the SDK without its entries is told how the SDK makes them; any other file is no channel module.
std::optional<Judgement> NotAChannelModule(const std::string& modulePath, const pe::Image& module, Report& report) {
    const bool getType = Exports(module, "GetType");
    const bool initDll = getType && Exports(module, "InitDLL");
    if (getType && initDll) {
        return std::nullopt;
    }
    const std::string_view lacking = getType ? "InitDLL" : "GetType";
    if (module.Fault() == pe::Status::kOk && BuiltOnTheSdk(module)) {
        report.Add({Tag::kError, "entries",
                    modulePath + " is a channel module built on the HighSpeedTimer SDK, but it exports no " +
                        std::string(lacking) + ": the engine calls a channel module through GetType and InitDLL, "
                        "exported under those plain names (C linkage, __cdecl); the SDK's header exports the module's "
                        "own definitions when HST_EXPORT_ENTRIES is defined before "
                        "<HighSpeedTimer/HighSpeedTimerPlugin.h> is included (docs/sdk.md, \"A module of one's own\")"});
        return Judgement{Verdict::kNotCompatible, ""};
    }
    if (module.Fault() == pe::Status::kOk) {
        report.Add({Tag::kError, "", modulePath + " is not a HighSpeedTimer module: it exports no " + std::string(lacking)});
        return CannotTell("the module is not a HighSpeedTimer module");
    }
    report.Add({Tag::kError, "", "the module is " + std::string(pe::StatusText(module.Fault()))});
    return CannotTell(module.Fault() == pe::Status::kTooLarge ? "the module's tables are too large to check"
                                                              : "the module's tables cannot be read");
}

// The engine finds a channel module by its file name, the GUID's text and ".dll": the HighSpeedTimer
// module (its export table names it so) under any other name is never loaded. One problem, or none.
int MisnamedTimerModule(const std::string& modulePath, const pe::Image& module, Report& report) {
    const std::optional<std::string_view> linked = module.ExportedModuleName();
    const std::string_view file = FileOf(modulePath);
    if (!linked || !SameModuleName(*linked, kTimerModuleFile) || SameModuleName(file, kTimerModuleFile)) {
        return 0;
    }
    report.Add({Tag::kError, "file", "the module is the HighSpeedTimer module, but its file is named " +
                                         std::string(file) + ": the engine finds channel modules by their GUID "
                                         "names and looks for " + std::string(kTimerModuleFile) +
                                         "; copy the module under that name into the plug-in folder, where the "
                                         "engine looks for channel modules (the engine folder or one below it)"});
    return 1;
}

// The folder above 'folder', when 'folder' has no engine library and that one has: a user who named
// the engine's folder of plug-ins.
std::optional<std::string> LibraryInTheFolderAbove(const std::string& folder, const std::string& enginePath,
                                                   const CheckPlatform& platform) {
    if (platform.files.KindOf(enginePath) != PathKind::kMissing) {
        return std::nullopt;
    }
    std::string_view trimmed = folder;
    while (trimmed.size() > 1 && IsSeparator(trimmed.back())) {
        trimmed.remove_suffix(1);
    }
    const std::string above = FolderOf(trimmed);
    if (above == "." || above.size() >= trimmed.size() || !platform.files.FindInFolder(above, kEngineLibrary)) {
        return std::nullopt;
    }
    return above;
}

}  // namespace

Judgement CheckModuleAgainstFolder(const std::string& modulePath, const std::string& givenFolder,
                                   const CheckPlatform& platform, Report& report, const GivenCommand& given) {
    // Windows opens "C:\Engine. " as "C:\Engine": the files in it are joined to what it opens.
    const std::string engineFolder = platform.files.FolderAsOpened(givenFolder);
    const std::string enginePath = platform.files.FindInFolder(engineFolder, kEngineLibrary)
                                       .value_or(JoinPath(engineFolder, kEngineLibrary, platform.files.Separator()));
    report.Add({Tag::kModule, "", modulePath});
    report.Add({Tag::kEngine, "", enginePath});

    ImageFile module;
    const std::string moduleAdvice = given.moduleOption == "--against" ? "name the other module's DLL with --against PATH"
                                                                  : "name the module's DLL with --module PATH";
    if (auto reason = ReadImage(modulePath, "the module", moduleAdvice, platform, report, module)) {
        return CannotTell(*reason);
    }
    if (auto judgement = NotAChannelModule(modulePath, module.image, report)) {
        return *judgement;
    }
    if (platform.files.KindOf(engineFolder) != PathKind::kFolder) {
        report.Add({Tag::kError, "", "there is no folder " + engineFolder + ": name the folder that holds the engine's " +
                                         std::string(kEngineLibrary)});
        return CannotTell("the engine folder does not exist");
    }
    if (auto above = LibraryInTheFolderAbove(engineFolder, enginePath, platform)) {
        report.Add({Tag::kError, "", "there is no " + enginePath + "; the folder above holds the engine's " +
                                         std::string(kEngineLibrary) + ": name the folder that holds it, even where "
                                         "the plug-ins go in a folder below: " + given.beforeFolder + " " +
                                         PastedPath(*above)});
        return CannotTell("the engine's library is not in the engine folder");
    }
    ImageFile engine;
    if (auto reason = ReadImage(enginePath, "the engine's library",
                                "name the folder that holds the engine's core library, Velkor.dll", platform, report,
                                engine)) {
        return CannotTell(*reason);
    }

    int problems = MisnamedTimerModule(modulePath, module.image, report);
    const FolderReader folder = [&](std::string_view name) -> std::optional<std::vector<uint8_t>> {
        const std::optional<std::string> path = platform.files.FindInFolder(engineFolder, name);
        return path ? platform.files.Read(*path) : std::nullopt;
    };
    const Judgement judgement = CompareWithEngine(module.image, engine.image, folder, platform, report, problems);
    if (judgement.verdict != Verdict::kCompatible) {
        if (judgement.verdict == Verdict::kNotCompatible) {
            report.Add({Tag::kNote, "trial", "not run, since the module would not load"});
        }
        return judgement;
    }
    if (platform.trial == nullptr) {
        report.Add({Tag::kNote, "trial", "not run: loading the module needs Windows; run hst_check.exe there"});
        return {Verdict::kNamesCompatible, ""};
    }
    switch (platform.trial->RunTrial(modulePath, engineFolder, report)) {
    case TrialResult::kFailed: return {Verdict::kNotCompatible, ""};
    case TrialResult::kNotRun: return {Verdict::kNamesCompatible, ""};
    case TrialResult::kNotStarted: return CannotTell("the trial could not be run");
    case TrialResult::kPassed: break;
    }
    return {Verdict::kCompatible, ""};
}

}  // namespace hst::check
