// The loaded image's headers are the file's, mapped at the module's base: every RVA below is an
// offset from it. PE32 only (32-bit x86): the optional header's data directories start at 96, the
// import directory is the second; each import descriptor is 20 bytes, each thunk 4.
#if !defined(_WIN32)
#  error "import_patch_win32.cpp rewrites Windows import address tables"
#endif

#include <stdint.h>

#include "HostProgram.h"
#include "ImportPatch.h"

#include "Win32Api.h"

namespace hst_import_patch {  // named: see HostProgram.h

constexpr uint32_t kImportByOrdinal = 0x80000000u;

uint32_t Read32(const unsigned char* at) {
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
           (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

// Calls visit(dll, name, slot) for each import by name; stops when it returns false.
template <typename Visit>
void WalkImports(void* module, Visit visit) {
    auto* base = static_cast<unsigned char*>(module);
    const unsigned char* nt = base + Read32(base + 0x3C);
    const unsigned char* optional = nt + 4 + 20;
    const uint32_t importRva = Read32(optional + 96 + 8);
    if (importRva == 0) {
        return;
    }
    for (const unsigned char* descriptor = base + importRva;; descriptor += 20) {
        const uint32_t lookup = Read32(descriptor);
        const uint32_t nameRva = Read32(descriptor + 12);
        const uint32_t addresses = Read32(descriptor + 16);
        if (nameRva == 0 && addresses == 0) {
            return;
        }
        const char* dll = reinterpret_cast<const char*>(base + nameRva);
        // The lookup table keeps the names after binding; the address table is rewritten by it.
        const unsigned char* thunk = base + (lookup != 0 ? lookup : addresses);
        void** slot = reinterpret_cast<void**>(base + addresses);
        for (; Read32(thunk) != 0; thunk += 4, ++slot) {
            const uint32_t value = Read32(thunk);
            if ((value & kImportByOrdinal) != 0) {
                continue;
            }
            if (!visit(dll, reinterpret_cast<const char*>(base + value + 2), slot)) {
                return;
            }
        }
    }
}

}  // namespace hst_import_patch

using namespace hst_import_patch;

bool ReplaceImport(void* module, const char* dll, const char* function, void* replacement, void** previous) {
    void** found = nullptr;
    WalkImports(module, [&](const char* importDll, const char* name, void** slot) {
        if (SameModuleName(importDll, dll) && strcmp(name, function) == 0) {
            found = slot;
            return false;
        }
        return true;
    });
    unsigned long protection = 0;
    if (found == nullptr || VirtualProtect(found, sizeof(void*), win32::kPageReadWrite, &protection) == 0) {
        return false;
    }
    if (previous != nullptr) {
        *previous = *found;
    }
    *found = replacement;
    VirtualProtect(found, sizeof(void*), protection, &protection);
    return true;
}

void ForEachLoadedImport(void* module, LoadedImportVisitor visit, void* context) {
    WalkImports(module, [&](const char* dll, const char* name, void**) { return visit(context, dll, name); });
}
