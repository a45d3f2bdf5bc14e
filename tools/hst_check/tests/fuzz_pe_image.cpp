// libFuzzer target: any bytes as a PE file. The reader must give a status, never read outside the
// buffer (AddressSanitizer watches), and every name it hands out must end inside the buffer.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "PeImage.h"

namespace {

struct Bounds {
    const uint8_t* begin;
    const uint8_t* end;
    size_t names;
};

void CheckName(const Bounds& bounds, const char* name) {
    const auto* at = reinterpret_cast<const uint8_t*>(name);
    if (at < bounds.begin || at >= bounds.end || memchr(at, 0, static_cast<size_t>(bounds.end - at)) == nullptr) {
        __builtin_trap();
    }
}

bool VisitImport(void* context, const char* dll, const char* name, uint16_t) {
    auto* bounds = static_cast<Bounds*>(context);
    CheckName(*bounds, dll);
    if (name != nullptr) {
        CheckName(*bounds, name);
    }
    ++bounds->names;
    return true;
}

bool VisitExport(void* context, const char* name) {
    auto* bounds = static_cast<Bounds*>(context);
    CheckName(*bounds, name);
    ++bounds->names;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PeImage image;
    if (image.Open(data, size) != PeStatus::kOk) {
        return 0;
    }
    Bounds bounds = {data, data + size, 0};
    image.ForEachImport(VisitImport, &bounds);
    image.ForEachExport(VisitExport, &bounds);
    if (const char* name = image.ExportedModuleName()) {
        CheckName(bounds, name);
    }
    return 0;
}
