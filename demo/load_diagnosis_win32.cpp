// The files are looked at two ways: read as bytes (their PE headers, by ImageHeaders.h), and
// mapped with DONT_RESOLVE_DLL_REFERENCES, which binds no import and runs no DllMain, so that
// nothing of a DLL that may be another program's runs here. A mapped image's import lookup table still names every
// function it imports.
#if !defined(_WIN32)
#  error "load_diagnosis_win32.cpp looks at Windows images"
#endif

#include <stdint.h>

#include "HostProgram.h"
#include "ImageHeaders.h"
#include "ImportPatch.h"
#include "LoadDiagnosis.h"
#include "Win32Api.h"

namespace hst_demo_load {  // named: see HostProgram.h

constexpr size_t kPathSize = 520;  // twice MAX_PATH: ANSI paths are shorter
constexpr int kMaxDlls = 32;

bool Exists(const char* path) { return GetFileAttributesA(path) != win32::kInvalidFileAttributes; }

bool HasFolder(const char* path) { return strrchr(path, '\\') != nullptr || strrchr(path, '/') != nullptr; }

// The folder part of 'path', its closing separator kept ("" when it has none).
void FolderOf(const char* path, char* folder) {
    strcpy(folder, path);
    char* back = strrchr(folder, '\\');
    char* forward = strrchr(folder, '/');
    char* last = back > forward ? back : forward;
    if (last != nullptr) {
        last[1] = '\0';
    } else {
        folder[0] = '\0';
    }
}

// The folder of 'file' as the engine check takes it: without its closing separator.
void CheckedFolderOf(const char* file, char* folder) {
    FolderOf(file, folder);
    const size_t end = strlen(folder);
    if (end > 1) {
        folder[end - 1] = '\0';
    }
}

// The quote a path takes in a command the demo suggests: '"' where a shell would split or expand
// it, so that the command pastes as it is; otherwise none.
const char* QuoteFor(const char* path) {
    for (const char* c = path; *c != '\0'; ++c) {
        for (const char* special = " \t&|<>^()%!;,=`'$@{}[]#~"; *special != '\0'; ++special) {
            if (*c == *special) {
                return "\"";
            }
        }
    }
    return "";
}

// 'folder' (with its closing separator) and 'name' in 'path'; false when they do not fit.
bool Join(const char* folder, const char* name, char* path) {
    if (strlen(folder) + strlen(name) + 1 > kPathSize) {
        return false;
    }
    strcpy(path, folder);
    strcat(path, name);
    return true;
}

// Prints what keeps 'file' from being a 32-bit Windows DLL, as "<what> (<file>) is ...". False,
// printing nothing, when it is one.
bool ReportUnusableImage(const char* what, const char* file) {
    unsigned char* bytes = nullptr;
    size_t size = 0;
    if (!ReadWholeFile(file, &bytes, &size)) {
        PrintError("hst_demo: %s (%s) cannot be read\n", what, file);
        return true;
    }
    const ImageFacts facts = ReadImageFacts(bytes, size);
    free(bytes);
    const unsigned long bytesRead = static_cast<unsigned long>(size);
    switch (facts.kind) {
    case ImageKind::kEmpty:
        PrintError("hst_demo: %s (%s) is empty (0 bytes)\n", what, file);
        return true;
    case ImageKind::kNotAnImage:
        PrintError("hst_demo: %s (%s) is no Windows DLL: its %lu bytes do not start as a Windows image does\n", what,
                   file, bytesRead);
        return true;
    case ImageKind::kCutInHeaders:
        PrintError("hst_demo: %s (%s) is cut short: its %lu bytes end inside its headers\n", what, file, bytesRead);
        return true;
    case ImageKind::kNoPeHeader:
        PrintError("hst_demo: %s (%s) is no Windows DLL: it has no PE header\n", what, file);
        return true;
    case ImageKind::kSixtyFourBit:
        PrintError("hst_demo: %s (%s) is a 64-bit %s image; the module, this demo and the engine are 32-bit (x86)\n",
                   what, file, facts.machine == image_headers::kMachineAmd64 ? "x64" : "ARM64");
        return true;
    case ImageKind::kOtherMachine:
        PrintError("hst_demo: %s (%s) is an image for another processor (machine 0x%04lX), not 32-bit x86\n", what,
                   file, static_cast<unsigned long>(facts.machine));
        return true;
    case ImageKind::kProgram:
        PrintError("hst_demo: %s (%s) is a program, not a DLL\n", what, file);
        return true;
    case ImageKind::kCutInSectionTable:
        PrintError("hst_demo: %s (%s) is cut short: its %lu bytes end inside its section table\n", what, file,
                   bytesRead);
        return true;
    case ImageKind::kCutInSections:
        PrintError("hst_demo: %s (%s) is cut short: %lu bytes, where its sections need %llu\n", what, file, bytesRead,
                   static_cast<unsigned long long>(facts.sectionsEnd));
        return true;
    case ImageKind::kDll:
        break;
    }
    return false;
}

// The DLLs an image imports from, by name.
struct DllList {
    const char* names[kMaxDlls];
    int count;
};

bool CollectDll(void* context, const char* dll, const char*) {
    auto* list = static_cast<DllList*>(context);
    for (int i = 0; i < list->count; ++i) {
        if (SameModuleName(list->names[i], dll)) {
            return true;
        }
    }
    if (list->count < kMaxDlls) {
        list->names[list->count++] = dll;
    }
    return true;
}

// The names an image imports from one DLL, looked up in a candidate for it.
struct NameCheck {
    const char* dll;
    void* candidate;
    int names;
    int missing;
    const char* firstMissing;
};

bool CheckName(void* context, const char* dll, const char* name) {
    auto* check = static_cast<NameCheck*>(context);
    if (SameModuleName(dll, check->dll)) {
        ++check->names;
        if (GetProcAddress(check->candidate, name) == nullptr && check->missing++ == 0) {
            check->firstMissing = name;
        }
    }
    return true;
}

// Prints what is wrong with 'file', a candidate for 'dll' that 'importer' (mapped; 'importerName'
// in messages) imports from. Looks one level further into its own imports while 'depth' is above
// 0. Returns the problems printed.
int ExplainImports(void* importer, const char* importerFile, const char* importerName, int depth);

int ExplainCandidate(void* importer, const char* importerName, const char* dll, const char* what, const char* file,
                     int depth) {
    if (ReportUnusableImage(what, file)) {
        return 1;
    }
    void* candidate = LoadLibraryExA(file, nullptr, win32::kDontResolveDllReferences);
    if (candidate == nullptr) {
        PrintError("hst_demo: %s (%s) cannot be mapped: %s\n", what, file, LastModuleError(file));
        return 1;
    }
    NameCheck check{dll, candidate, 0, 0, nullptr};
    ForEachLoadedImport(importer, CheckName, &check);
    int problems = 0;
    if (check.missing > 0) {
        PrintError("hst_demo: %s (%s) lacks %d of the %d names %s imports from it, %s among them: it is not the "
                   "library %s was built against\n",
                   what, file, check.missing, check.names, importerName, check.firstMissing, importerName);
        problems = 1;
    } else if (depth > 0) {
        problems = ExplainImports(candidate, file, dll, depth - 1);
    }
    FreeLibrary(candidate);
    return problems;
}

int ExplainImports(void* importer, const char* importerFile, const char* importerName, int depth) {
    char ownFolder[kPathSize];
    char programFolder[kPathSize];
    FolderOf(importerFile, ownFolder);
    const unsigned long length = GetModuleFileNameA(nullptr, programFolder, kPathSize);
    if (length == 0 || length >= kPathSize) {
        programFolder[0] = '\0';
    } else {
        FolderOf(programFolder, programFolder);
    }
    DllList dlls{};
    ForEachLoadedImport(importer, CollectDll, &dlls);
    int problems = 0;
    for (int i = 0; i < dlls.count; ++i) {
        const char* dll = dlls.names[i];
        if (GetModuleHandleA(dll) != nullptr) {
            continue;  // loaded in this program already: kernel32.dll, the runtime DLL
        }
        // Where the demo's two loads look first: beside the importer, then beside this program.
        const char* folders[2] = {ownFolder, programFolder};
        const char* places[2] = {"beside it", "beside this program"};
        const int count = SameModuleName(ownFolder, programFolder) ? 1 : 2;
        bool found = false;
        for (int f = 0; f < count; ++f) {
            char file[kPathSize];
            if (folders[f][0] == '\0' || !Join(folders[f], dll, file) || !Exists(file)) {
                continue;
            }
            found = true;
            char what[kPathSize + 96];
            strcpy(what, dll);
            strcat(what, f == 0 ? " beside " : " beside this program");
            strcat(what, f == 0 ? importerName : "");
            problems += ExplainCandidate(importer, importerName, dll, what, file, depth);
        }
        if (!found) {
            // The rest of the search: the system's folders, the current folder, the PATH.
            void* elsewhere = LoadLibraryExA(dll, nullptr, win32::kDontResolveDllReferences);
            if (elsewhere != nullptr) {
                FreeLibrary(elsewhere);
                continue;
            }
            PrintError("hst_demo: %s, which %s imports, is neither %s (%s) nor %s (%s), nor in the system's folders "
                       "or on the PATH\n",
                       dll, importerName, places[0], ownFolder, places[1], programFolder);
            ++problems;
        }
    }
    return problems;
}

// After the module's own file was found unusable: the engine check's command that reads it, and the
// Velkor.dll beside it, full.
void SuggestCheckOfModule(const char* file) {
    char full[kPathSize];
    const unsigned long length = GetFullPathNameA(file, kPathSize, full, nullptr);
    if (length == 0 || length >= kPathSize) {
        return;
    }
    char folder[kPathSize];
    CheckedFolderOf(full, folder);
    PrintError("hst_demo: the release archive's engine check reads the module's file in full (its headers and "
               "tables) and the Velkor.dll beside it: tools\\hst_check.exe --module %s%s%s %s%s%s\n",
               QuoteFor(full), full, QuoteFor(full), QuoteFor(folder), folder, QuoteFor(folder));
}

}  // namespace hst_demo_load

using namespace hst_demo_load;

void ExplainLoadFailure(const char* path) {
    void* image = LoadLibraryExA(path, nullptr, win32::kDontResolveDllReferences);
    if (image == nullptr) {
        // The module's own file. A bare name is looked for in the current folder, then beside this
        // program (where the search starts).
        char file[kPathSize];
        char programFolder[kPathSize];
        strcpy(file, "");
        if (HasFolder(path) || Exists(path)) {
            if (strlen(path) < kPathSize) {
                strcpy(file, path);
            }
        } else {
            const unsigned long length = GetModuleFileNameA(nullptr, programFolder, kPathSize);
            if (length > 0 && length < kPathSize) {
                FolderOf(programFolder, programFolder);
                Join(programFolder, path, file);
            }
        }
        if (file[0] == '\0' || !Exists(file)) {
            if (HasFolder(path)) {
                PrintError("hst_demo: there is no file %s\n", path);
            } else {
                PrintError("hst_demo: no file %s was found in the current folder, beside this program, in the "
                           "system's folders or on the PATH\n",
                           path);
            }
        } else if (ReportUnusableImage("the module", file)) {
            SuggestCheckOfModule(file);
        }
        return;
    }
    char file[kPathSize];
    const unsigned long length = GetModuleFileNameA(image, file, kPathSize);
    if (length == 0 || length >= kPathSize) {
        FreeLibrary(image);
        return;
    }
    const int problems = ExplainImports(image, file, "the module", 1);
    FreeLibrary(image);
    if (problems > 0) {
        char folder[kPathSize];
        CheckedFolderOf(file, folder);
        PrintError("hst_demo: the release archive's engine check looks at that folder in full (the names the module "
                   "needs from its Velkor.dll, the runtime, a trial load): tools\\hst_check.exe --module %s%s%s %s%s%s\n",
                   QuoteFor(file), file, QuoteFor(file), QuoteFor(folder), folder, QuoteFor(folder));
    }
}

void NoteDllsNotUsed(ModuleHandle module) {
    char file[kPathSize];
    char folder[kPathSize];
    const unsigned long length = GetModuleFileNameA(module, file, kPathSize);
    if (length == 0 || length >= kPathSize) {
        return;
    }
    FolderOf(file, folder);
    DllList dlls{};
    ForEachLoadedImport(module, CollectDll, &dlls);
    for (int i = 0; i < dlls.count; ++i) {
        char beside[kPathSize];
        char full[kPathSize];
        char used[kPathSize];
        void* loaded = GetModuleHandleA(dlls.names[i]);
        if (!Join(folder, dlls.names[i], beside) || !Exists(beside) || loaded == nullptr ||
            GetFullPathNameA(beside, kPathSize, full, nullptr) == 0) {
            continue;
        }
        const unsigned long usedLength = GetModuleFileNameA(loaded, used, kPathSize);
        if (usedLength == 0 || usedLength >= kPathSize || SameModuleName(full, used)) {
            continue;
        }
        PrintError("hst_demo: note: the module runs with %s, not with the %s beside it:\n", used, dlls.names[i]);
        char what[kPathSize + 32];
        strcpy(what, dlls.names[i]);
        strcat(what, " beside the module");
        if (ExplainCandidate(module, "the module", dlls.names[i], what, beside, 0) == 0) {
            PrintError("hst_demo: (%s beside the module looks usable: it was not taken, since %s was loaded first)\n",
                       dlls.names[i], used);
        }
    }
}
