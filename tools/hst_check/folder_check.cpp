// The check of one module against one engine folder, as a user runs it: the files read with a
// message for each way they can be missing, the comparison, and where the system can, the trial.
#include "CheckPlatform.h"
#include "EngineCheck.h"
#include "HostProgram.h"

// A named namespace, not an anonymous one: see HostProgram.h.
namespace hst_check_folder {

constexpr size_t kPathSize = 1024;

Judgement CannotTell(const char* reason) { return {Verdict::kCannotTell, reason}; }

// Reads 'path' into 'file' and opens its headers; on failure says what is wrong and what to do.
// 'what' names the file ("the module", "the engine's library").
bool ReadImage(const char* path, const char* what, const char* advice, ImageFile* file) {
    const PathKind kind = KindOfPath(path);
    if (kind == PathKind::kMissing) {
        printf("ERROR    there is no %s: %s\n", path, advice);
        return false;
    }
    if (kind == PathKind::kFolder) {
        printf("ERROR    %s is a folder, not %s: %s\n", path, what, advice);
        return false;
    }
    if (!file->Read(path)) {
        printf("ERROR    %s cannot be read: check that this account may read it\n", path);
        return false;
    }
    if (file->size == 0) {
        printf("ERROR    %s is empty (0 bytes): copy %s there again from its installation\n", path, what);
        return false;
    }
    const hst::pe::Status status = file->Open();
    if (status != hst::pe::Status::kOk) {
        printf("ERROR    %s %s is %s\n", what, path, hst::pe::StatusText(status).data());
        return false;
    }
    return true;
}

struct Folder {
    const char* path;
};

bool ReadFolderFile(void* context, const char* name, ImageFile* file) {
    char path[kPathSize];
    return JoinPath(static_cast<Folder*>(context)->path, name, kPathSeparator, path, sizeof path) &&
           KindOfPath(path) == PathKind::kFile && file->Read(path);
}

}  // namespace hst_check_folder

using namespace hst_check_folder;

Judgement CheckModuleAgainstFolder(const char* modulePath, const char* engineFolder) {
    char enginePath[kPathSize];
    if (!JoinPath(engineFolder, kEngineLibrary, kPathSeparator, enginePath, sizeof enginePath)) {
        printf("ERROR    the engine folder's path is too long\n");
        return CannotTell("the engine folder's path is too long");
    }
    printf("module   %s\n", modulePath);
    printf("engine   %s\n", enginePath);

    ImageFile module;
    if (!ReadImage(modulePath, "the module", "name the module's DLL with --module PATH", &module)) {
        return CannotTell("the module cannot be read");
    }
    if (!Exports(module.image, "GetType") || !Exports(module.image, "InitDLL")) {
        if (module.image.Fault() == hst::pe::Status::kOk) {
            printf("ERROR    %s is not a HighSpeedTimer module: it exports no %s\n", modulePath,
                   Exports(module.image, "GetType") ? "InitDLL" : "GetType");
            return CannotTell("the module is not a HighSpeedTimer module");
        }
        printf("ERROR    the module is %s\n", hst::pe::StatusText(module.image.Fault()).data());
        return CannotTell(module.image.Fault() == hst::pe::Status::kTooLarge ? "the module's tables are too large to check"
                                                                       : "the module's tables cannot be read");
    }
    if (KindOfPath(engineFolder) != PathKind::kFolder) {
        printf("ERROR    there is no folder %s: name the folder that holds the engine's %s\n", engineFolder,
               kEngineLibrary);
        return CannotTell("the engine folder does not exist");
    }
    ImageFile engine;
    if (!ReadImage(enginePath, "the engine's library",
                   "name the folder that holds the engine's core library, Velkor.dll", &engine)) {
        return CannotTell("the engine's library cannot be read");
    }

    int problems = 0;
    Folder folder = {engineFolder};
    Judgement judgement = CompareWithEngine(module.image, engine.image, {ReadFolderFile, &folder}, Undecorate, &problems);
    if (judgement.verdict != Verdict::kCompatible) {
        if (judgement.verdict == Verdict::kNotCompatible) {
            printf("NOTE     trial: not run, since the module would not load\n");
        }
        return judgement;
    }
    // A trial that takes the process down must still leave the findings on screen or in the file.
    fflush(nullptr);
    const int trial = RunTrial(modulePath, engineFolder);
    if (trial == kTrialNotOurModule) {
        return CannotTell("the module is not the HighSpeedTimer module");
    }
    if (trial != 0) {
        return {Verdict::kNotCompatible, nullptr};
    }
    return {kTrialRuns ? Verdict::kCompatible : Verdict::kNamesCompatible, nullptr};
}
