// libFuzzer target: any bytes as a PE file. The reader must give a status, never read outside the
// buffer (AddressSanitizer watches), and every name it hands out must lie inside the buffer with
// its terminating zero.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "PeImage.h"

namespace {

void CheckName(std::span<const uint8_t> bytes, std::string_view name) {
    const auto* begin = reinterpret_cast<const char*>(bytes.data());
    const char* end = begin + bytes.size();
    if (name.data() < begin || name.data() > end || static_cast<size_t>(end - name.data()) <= name.size() ||
        name.data()[name.size()] != '\0') {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    hst::pe::Image image;
    if (image.Open(bytes) != hst::pe::Status::kOk) {
        return 0;
    }
    image.ForEachImport([&](const hst::pe::Import& entry) {
        CheckName(bytes, entry.dll);
        if (!entry.ByOrdinal()) {
            CheckName(bytes, entry.name);
        }
        return true;
    });
    auto checkTarget = [&](const std::optional<hst::pe::ExportTarget>& target) {
        if (target && target->forwarderText) {
            CheckName(bytes, *target->forwarderText);
        }
        if (target && target->fault == hst::pe::ExportFault::kNone && target->forwarder &&
            target->forwarder->dll.empty()) {
            __builtin_trap();  // a well-formed forwarder names its DLL
        }
    };
    std::vector<std::string_view> names;
    image.ForEachExport([&](std::string_view name) {
        CheckName(bytes, name);
        names.push_back(name);
        return names.size() < 64;
    });
    if (const auto unsorted = image.UnsortedExportNames()) {
        CheckName(bytes, unsorted->first);
        CheckName(bytes, unsorted->second);
    }
    for (const std::string_view name : names) {
        checkTarget(image.Resolve(name).target);
    }
    for (const uint32_t ordinal : {0u, 1u, 2u, 0xFFFFu, 0xFFFFFFFFu}) {
        checkTarget(image.ResolveOrdinal(ordinal).target);
    }
    for (const hst::pe::LoaderFault& fault : image.LoaderFaults()) {
        if (fault.text.empty()) {
            __builtin_trap();
        }
    }
    if (const std::optional<std::string_view> name = image.ExportedModuleName()) {
        CheckName(bytes, *name);
    }
    return 0;
}
