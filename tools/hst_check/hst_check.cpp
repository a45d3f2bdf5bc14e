// hst_check: tells a user, before installing, whether the HighSpeedTimer module will load and work
// with the engine in a given folder, and what to do when not.
//   hst_check [--module PATH] ENGINE_FOLDER
// One line per finding, the verdict last. Exit status 0: compatible (warnings allowed); 1: not
// compatible, or a file could not be read; 2: bad usage.
#include "CheckPlatform.h"
#include "EngineCheck.h"
#include "HostProgram.h"
#include "PeImage.h"

// A named namespace, not an anonymous one: see HostProgram.h.
namespace hst_check_main {

constexpr int kCompatible = 0;
constexpr int kNotCompatible = 1;
constexpr int kBadUsage = 2;
constexpr size_t kPathSize = 1024;

void PrintUsage() {
    printf("usage: hst_check [--module PATH] ENGINE_FOLDER\n"
           "  Checks whether the HighSpeedTimer module will load and work with the engine whose\n"
           "  Velkor.dll is in ENGINE_FOLDER: the names the module needs from it, the runtime DLL\n"
           "  both allocate with, and (on Windows, when every name resolves) a trial run.\n"
           "  --module PATH  the module to check (default on Windows: beside hst_check, or in ..\\bin\\)\n"
           "Exit status: 0 compatible, 1 not compatible or unreadable, 2 bad usage.\n");
}

int Verdict(int status, const char* text) {
    printf("verdict: %s\n", text);
    return status;
}


}  // namespace hst_check_main

using namespace hst_check_main;

int main(int argc, char** argv) {
    const char* modulePath = nullptr;
    const char* engineFolder = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            PrintUsage();
            return kCompatible;
        }
        if (strcmp(argv[i], "--module") == 0 && i + 1 < argc && modulePath == nullptr) {
            modulePath = argv[++i];
        } else if (argv[i][0] != '-' && engineFolder == nullptr) {
            engineFolder = argv[i];
        } else {
            printf("hst_check: unexpected argument '%s'\n", argv[i]);
            PrintUsage();
            return kBadUsage;
        }
    }
    if (engineFolder == nullptr) {
        PrintUsage();
        return kBadUsage;
    }
    if (modulePath == nullptr) {
        modulePath = DefaultModule();
    }
    if (modulePath == nullptr) {
        printf("hst_check: name the Windows module to check with --module PATH\n");
        return kBadUsage;
    }

    char enginePath[kPathSize];
    if (!JoinPath(engineFolder, kEngineLibrary, kPathSeparator, enginePath, sizeof enginePath)) {
        printf("ERROR    the engine folder's path is too long\n");
        return Verdict(kNotCompatible, "cannot tell");
    }
    printf("module   %s\n", modulePath);
    printf("engine   %s\n", enginePath);

    ImageFile module;
    if (!module.Read(modulePath)) {
        printf("ERROR    cannot read the module %s\n", modulePath);
        return Verdict(kNotCompatible, "cannot tell");
    }
    const PeStatus moduleStatus = module.Open();
    if (moduleStatus != PeStatus::kOk) {
        printf("ERROR    the module %s is %s\n", modulePath, PeStatusText(moduleStatus));
        return Verdict(kNotCompatible, "cannot tell");
    }
    if (!Exports(module.image, "GetType") || !Exports(module.image, "InitDLL")) {
        printf("ERROR    %s is not a HighSpeedTimer module: it exports no %s\n", modulePath,
               Exports(module.image, "GetType") ? "InitDLL" : "GetType");
        return Verdict(kNotCompatible, "cannot tell");
    }
    ImageFile engine;
    if (!engine.Read(enginePath)) {
        printf("ERROR    there is no readable %s in %s: name the folder that holds the engine's core library\n",
               kEngineLibrary, engineFolder);
        return Verdict(kNotCompatible, "cannot tell");
    }
    const PeStatus engineStatus = engine.Open();
    if (engineStatus != PeStatus::kOk) {
        printf("ERROR    the engine's library %s is %s\n", enginePath, PeStatusText(engineStatus));
        return Verdict(kNotCompatible, "cannot tell");
    }

    int problems = 0;
    NameFindings names;
    const PeStatus namesStatus = CompareNames(module.image, engine.image, Undecorate, &names);
    if (namesStatus != PeStatus::kOk) {
        printf("ERROR    the import or export table cannot be read: %s\n", PeStatusText(namesStatus));
        return Verdict(kNotCompatible, "cannot tell");
    }
    if (names.missing == 0) {
        printf("ok       names: the engine's %s exports all %d names the module imports from it\n",
               kEngineLibrary, names.needed);
    } else {
        printf("ERROR    names: the engine's %s lacks %d of the %d names the module imports from it; "
               "Windows would refuse to load the module (\"entry point not found\"): a module built against "
               "this engine's own headers is needed\n", kEngineLibrary, names.missing, names.needed);
        problems += names.missing;
    }

    const char* ours = AllocatorRuntime(module.image);
    const char* theirs = AllocatorRuntime(engine.image);
    if (ours == nullptr) {
        printf("ERROR    runtime: the module imports no operator new or delete\n");
        ++problems;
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
    if (ours != nullptr) {
        problems += CheckSystemImports(module.image, ours, engineFolder);
    }

    if (problems == 0) {
        problems += RunTrial(modulePath, engineFolder);
    } else {
        printf("NOTE     trial: not run, since the module would not load\n");
    }
    return problems == 0 ? Verdict(kCompatible, "compatible") : Verdict(kNotCompatible, "not compatible");
}
