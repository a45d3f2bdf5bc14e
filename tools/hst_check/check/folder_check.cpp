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

// Reads 'path' and opens its headers; on failure says what is wrong and what to do. 'what' names
// the file ("the module", "the engine's library").
bool ReadImage(const std::string& path, std::string_view what, std::string_view advice,
               const CheckPlatform& platform, Report& report, ImageFile& file) {
    const std::string name(what);
    switch (platform.KindOf(path)) {
    case PathKind::kMissing: report.Add({Tag::kError, "", "there is no " + path + ": " + std::string(advice)}); return false;
    case PathKind::kFolder:
        report.Add({Tag::kError, "", path + " is a folder, not " + name + ": " + std::string(advice)});
        return false;
    case PathKind::kFile: break;
    }
    std::optional<std::vector<uint8_t>> bytes = platform.Read(path);
    if (!bytes) {
        report.Add({Tag::kError, "", path + " cannot be read: check that this account may read it"});
        return false;
    }
    if (bytes->empty()) {
        report.Add({Tag::kError, "", path + " is empty (0 bytes): copy " + name + " there again from its installation"});
        return false;
    }
    file.bytes = std::move(*bytes);
    const pe::Status status = file.image.Open(file.bytes);
    if (status != pe::Status::kOk) {
        report.Add({Tag::kError, "", name + " " + path + " is " + std::string(pe::StatusText(status))});
        return false;
    }
    return true;
}

// GetType and InitDLL, or "cannot tell" having said which is missing.
std::optional<Judgement> NotAChannelModule(const std::string& modulePath, const pe::Image& module, Report& report) {
    const bool getType = Exports(module, "GetType");
    const bool initDll = getType && Exports(module, "InitDLL");
    if (getType && initDll) {
        return std::nullopt;
    }
    if (module.Fault() == pe::Status::kOk) {
        report.Add({Tag::kError, "", modulePath + " is not a HighSpeedTimer module: it exports no " +
                                         (getType ? "InitDLL" : "GetType")});
        return CannotTell("the module is not a HighSpeedTimer module");
    }
    report.Add({Tag::kError, "", "the module is " + std::string(pe::StatusText(module.Fault()))});
    return CannotTell(module.Fault() == pe::Status::kTooLarge ? "the module's tables are too large to check"
                                                              : "the module's tables cannot be read");
}

}  // namespace

Judgement CheckModuleAgainstFolder(const std::string& modulePath, const std::string& engineFolder,
                                   const CheckPlatform& platform, Report& report) {
    const std::string enginePath = JoinPath(engineFolder, kEngineLibrary, platform.Separator());
    report.Add({Tag::kModule, "", modulePath});
    report.Add({Tag::kEngine, "", enginePath});

    ImageFile module;
    if (!ReadImage(modulePath, "the module", "name the module's DLL with --module PATH", platform, report, module)) {
        return CannotTell("the module cannot be read");
    }
    if (auto judgement = NotAChannelModule(modulePath, module.image, report)) {
        return *judgement;
    }
    if (platform.KindOf(engineFolder) != PathKind::kFolder) {
        report.Add({Tag::kError, "", "there is no folder " + engineFolder + ": name the folder that holds the engine's " +
                                         std::string(kEngineLibrary)});
        return CannotTell("the engine folder does not exist");
    }
    ImageFile engine;
    if (!ReadImage(enginePath, "the engine's library", "name the folder that holds the engine's core library, Velkor.dll",
                   platform, report, engine)) {
        return CannotTell("the engine's library cannot be read");
    }

    int problems = 0;
    const FolderReader folder = [&](std::string_view name) -> std::optional<std::vector<uint8_t>> {
        const std::string path = JoinPath(engineFolder, name, platform.Separator());
        if (platform.KindOf(path) != PathKind::kFile) {
            return std::nullopt;
        }
        return platform.Read(path);
    };
    const Judgement judgement = CompareWithEngine(module.image, engine.image, folder, platform, report, problems);
    if (judgement.verdict != Verdict::kCompatible) {
        if (judgement.verdict == Verdict::kNotCompatible) {
            report.Add({Tag::kNote, "trial", "not run, since the module would not load"});
        }
        return judgement;
    }
    switch (platform.RunTrial(modulePath, engineFolder, report)) {
    case TrialResult::kNotOurModule: return CannotTell("the module is not the HighSpeedTimer module");
    case TrialResult::kFailed: return {Verdict::kNotCompatible, ""};
    case TrialResult::kNotRun: return {Verdict::kNamesCompatible, ""};
    case TrialResult::kNotStarted: return CannotTell("the trial could not be run");
    case TrialResult::kPassed: break;
    }
    return {Verdict::kCompatible, ""};
}

}  // namespace hst::check
