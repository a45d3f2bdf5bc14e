// hst_check: tells a user, before installing, whether the HighSpeedTimer module will load and work
// with the engine in a given folder, and what to do when not.
//   hst_check [--module PATH] ENGINE_FOLDER
// Findings, one per line, and the verdict last go to standard output; usage errors to standard
// error. Exit status 0: compatible (warnings allowed); 1: not compatible, or cannot tell; 2: bad
// usage.
#include "CheckPlatform.h"
#include "EngineCheck.h"
#include "HostProgram.h"

// A named namespace, not an anonymous one: see HostProgram.h.
namespace hst_check_main {

constexpr int kDone = 0;
constexpr int kBadUsage = 2;
constexpr size_t kPathSize = 1024;

const char kUsage[] =
    "usage: hst_check [--module PATH] ENGINE_FOLDER\n"
    "  Checks whether the HighSpeedTimer module will load and work with the engine whose\n"
    "  Velkor.dll is in ENGINE_FOLDER: the names the module needs from it, the runtime DLL\n"
    "  both allocate with, and (on Windows, when every name resolves) a trial run.\n"
    "  --module PATH  the module's DLL to check (default on Windows: beside hst_check, or in ..\\bin\\)\n"
    "  --help, -h, /? this text\n"
    "Exit status: 0 compatible, 1 not compatible or cannot tell, 2 bad usage.\n";

struct Arguments {
    const char* modulePath = nullptr;
    const char* engineFolder = nullptr;
    bool help = false;
};

bool IsHelp(const char* argument) {
    return strcmp(argument, "--help") == 0 || strcmp(argument, "-h") == 0 || strcmp(argument, "/?") == 0;
}

// False, having said why, at the first argument that is wrong.
bool Parse(int argc, char** argv, Arguments* arguments) {
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (IsHelp(argument)) {
            arguments->help = true;
        } else if (strcmp(argument, "--module") == 0) {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                PrintError("hst_check: --module needs the path of the module's DLL\n");
                return false;
            }
            if (arguments->modulePath != nullptr) {
                PrintError("hst_check: --module is given twice\n");
                return false;
            }
            arguments->modulePath = argv[++i];
        } else if (argument[0] == '-') {
            PrintError("hst_check: unknown option '%s' (hst_check --help lists them)\n", argument);
            return false;
        } else if (arguments->engineFolder != nullptr) {
            PrintError("hst_check: unexpected argument '%s': name one engine folder\n", argument);
            return false;
        } else {
            arguments->engineFolder = argument;
        }
    }
    return true;
}

// The folder part of a file's path, for advice: "." where it has none.
void FolderOf(const char* path, char* folder, size_t size) {
    const size_t length = strlen(path);
    size_t end = length;
    while (end > 0 && path[end - 1] != '/' && path[end - 1] != '\\') {
        --end;
    }
    if (end == 0 || length >= size) {
        strcpy(folder, ".");
        return;
    }
    strcpy(folder, path);
    folder[end > 1 ? end - 1 : end] = '\0';
}

// False, having said why, when the paths given cannot be what they should name.
bool CheckPaths(const Arguments& arguments) {
    char folder[kPathSize];
    if (arguments.engineFolder[0] == '\0') {
        PrintError("hst_check: the engine folder is an empty text: name the folder that holds the engine's %s\n",
                   kEngineLibrary);
        return false;
    }
    if (KindOfPath(arguments.engineFolder) == PathKind::kFile) {
        FolderOf(arguments.engineFolder, folder, sizeof folder);
        PrintError("hst_check: %s is a file: name its folder: hst_check %s\n", arguments.engineFolder, folder);
        return false;
    }
    if (arguments.modulePath != nullptr && KindOfPath(arguments.modulePath) == PathKind::kFolder) {
        PrintError("hst_check: --module %s names a folder: give the path of the module's DLL in it\n",
                   arguments.modulePath);
        return false;
    }
    return true;
}

}  // namespace hst_check_main

using namespace hst_check_main;

int main(int argc, char** argv) {
    Arguments arguments;
    if (!Parse(argc, argv, &arguments)) {
        return kBadUsage;
    }
    if (arguments.help) {
        printf("%s", kUsage);
        return kDone;
    }
    if (arguments.engineFolder == nullptr) {
        PrintError("%s", kUsage);
        return kBadUsage;
    }
    if (!CheckPaths(arguments)) {
        return kBadUsage;
    }
    const char* modulePath = arguments.modulePath != nullptr ? arguments.modulePath : DefaultModule();
    if (modulePath == nullptr) {
        PrintError("hst_check: name the Windows module to check with --module PATH\n");
        return kBadUsage;
    }
    return PrintVerdict(CheckModuleAgainstFolder(modulePath, arguments.engineFolder));
}
