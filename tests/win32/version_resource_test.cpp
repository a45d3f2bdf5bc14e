// The module's version resource, read back the way Windows' file properties read it.
#include <stdint.h>

#include "HighSpeedTimerIdentity.h"
#include "HostProgram.h"
#include "WinCheck.h"

extern "C" {
__declspec(dllimport) uint32_t __stdcall GetFileVersionInfoSizeA(const char* file, uint32_t* handle);
__declspec(dllimport) int __stdcall GetFileVersionInfoA(const char* file, uint32_t handle, uint32_t size, void* data);
__declspec(dllimport) int __stdcall VerQueryValueA(const void* block, const char* sub, void** value, uint32_t* size);
}

namespace {

// Laid over the bytes VerQueryValueA returns, so the order and width of the fields must stay:
// thirteen 32-bit values, 52 bytes with no padding.
struct FixedFileInfo {  // VS_FIXEDFILEINFO
    uint32_t signature, structVersion, fileVersionMS, fileVersionLS, productVersionMS, productVersionLS;
    uint32_t fileFlagsMask, fileFlags, fileOS, fileType, fileSubtype, fileDateMS, fileDateLS;
};
constexpr uint32_t kFixedSignature = 0xFEEF04BDu;
constexpr uint32_t kOsNtWindows32 = 0x00040004u;
constexpr uint32_t kTypeDll = 2u;
// Major goes in the high word and minor in the low one: 1.2 would give 0x00010002. Minor must stay
// below 65536 or it would run into major.
constexpr uint32_t kVersionMS = (ZEM_HIGHSPEEDTIMER_VERSION_MAJOR << 16) | ZEM_HIGHSPEEDTIMER_VERSION_MINOR;
// The low word is zero, so the checks also require the fourth version part to be 0.
constexpr uint32_t kVersionLS = ZEM_HIGHSPEEDTIMER_VERSION_PATCH << 16;

// Static because VerQueryValueA hands back pointers into this block rather than copies.
alignas(8) unsigned char g_block[8192];

// Looks only in the 040904B0 string table; a string stored under another table counts as absent.
bool StringValueIs(const char* name, const char* expected) {
    // The prefix takes 25 characters, leaving room for a name of up to 102 plus the terminator.
    char path[128] = "\\StringFileInfo\\040904B0\\";
    char* end = path;
    while (*end != '\0') ++end;
    for (const char* c = name; *c != '\0'; ++c) *end++ = *c;
    *end = '\0';
    void* value = nullptr;
    uint32_t size = 0;
    const bool found = VerQueryValueA(g_block, path, &value, &size) != 0 && value != nullptr;
    // Printed before the comparison, so a mismatch leaves the actual text in the log.
    printf("  %s: %s\n", name, found ? static_cast<const char*>(value) : "(none)");
    return found && strcmp(static_cast<const char*>(value), expected) == 0;
}

}  // namespace

int main() {
    const char* module = ModuleFileName();
    uint32_t handle = 0;
    const uint32_t size = GetFileVersionInfoSizeA(module, &handle);
    CHECK(size > 0 && size <= sizeof g_block);
    // The size is tested again because CHECK does not stop the test; short-circuiting keeps an
    // unsuitable size from reaching the read.
    if (size == 0 || size > sizeof g_block || GetFileVersionInfoA(module, 0, size, g_block) == 0) {
        // A negated string literal is always false, so this records a failure.
        CHECK(!"the version resource can be read");
        return FinishChecks();
    }

    void* value = nullptr;
    uint32_t length = 0;
    CHECK(VerQueryValueA(g_block, "\\", &value, &length) != 0 && length >= sizeof(FixedFileInfo));
    const FixedFileInfo* fixed = static_cast<const FixedFileInfo*>(value);
    // A null value has already failed the check above; the guard only avoids dereferencing it.
    if (fixed != nullptr) {
        CHECK(fixed->signature == kFixedSignature);
        CHECK(fixed->fileVersionMS == kVersionMS && fixed->fileVersionLS == kVersionLS);
        CHECK(fixed->productVersionMS == kVersionMS && fixed->productVersionLS == kVersionLS);
        CHECK(fixed->fileOS == kOsNtWindows32);
        CHECK(fixed->fileType == kTypeDll);
    }
    CHECK(StringValueIs("FileVersion", ZEM_HIGHSPEEDTIMER_VERSION_TEXT));
    CHECK(StringValueIs("ProductVersion", ZEM_HIGHSPEEDTIMER_VERSION_TEXT));
    CHECK(StringValueIs("ProductName", "HighSpeedTimer"));
    CHECK(StringValueIs("InternalName", "HighSpeedTimer"));
    CHECK(StringValueIs("OriginalFilename", ZEM_HIGHSPEEDTIMER_MODULE_FILE));
    CHECK(StringValueIs("FileDescription", "HighSpeedTimer channel module: high-resolution timers for the engine"));
    return FinishChecks();
}
