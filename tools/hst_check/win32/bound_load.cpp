#include "BoundLoad.h"

#include "WindowsHeaders.h"

ModuleHandle LoadBoundToEngineW(const wchar_t* modulePath, const wchar_t* engineFolder, wchar_t* engine) {
    wchar_t module[kLoadPathSize];
    if (GetFullPathNameW(engineFolder, kLoadPathSize, engine, nullptr) == 0 ||
        GetFullPathNameW(modulePath, kLoadPathSize, module, nullptr) == 0) {
        return nullptr;
    }
    // The engine's core library is loaded first, by its full path, so that the module's import of
    // it binds to that one by its name, whatever the search would find: the loader splits its
    // search path at ';', a character a folder's name may hold ("C:\Games\a;b").
    static const wchar_t kCore[] = L"Velkor.dll";
    constexpr size_t kCoreLength = sizeof kCore / sizeof kCore[0] - 1;
    size_t length = 0;
    while (engine[length] != L'\0') {
        ++length;
    }
    const bool closed = length > 0 && (engine[length - 1] == L'\\' || engine[length - 1] == L'/');
    HMODULE preloaded = nullptr;
    // What the core library forwards to or imports from its folder is still searched for; a folder
    // whose name holds ';' is given by its short name, which has none, where the volume keeps them.
    bool semicolon = false;
    for (size_t i = 0; i < length; ++i) {
        semicolon = semicolon || engine[i] == L';';
    }
    wchar_t shortName[kLoadPathSize];
    const unsigned long shortLength = semicolon ? GetShortPathNameW(engine, shortName, kLoadPathSize) : 0;
    bool shortHasSemicolon = false;
    for (unsigned long i = 0; i < shortLength && shortLength < kLoadPathSize; ++i) {
        shortHasSemicolon = shortHasSemicolon || shortName[i] == L';';
    }
    SetDllDirectoryW(shortLength > 0 && shortLength < kLoadPathSize && !shortHasSemicolon ? shortName : engine);
    if (length + 1 + kCoreLength < kLoadPathSize) {
        wchar_t core[kLoadPathSize];
        size_t at = 0;
        for (size_t i = 0; i < length; ++i) {
            core[at++] = engine[i];
        }
        if (!closed) {
            core[at++] = L'\\';
        }
        for (size_t i = 0; i <= kCoreLength; ++i) {
            core[at++] = kCore[i];
        }
        preloaded = LoadLibraryW(core);
    }
    ModuleHandle loaded = LoadLibraryW(module);
    SetDllDirectoryW(nullptr);
    if (preloaded != nullptr) {
        FreeLibrary(preloaded);  // the module holds its own reference while it is loaded
    }
    return loaded;
}
