#include "ModuleVersion.h"

#include <algorithm>
#include <array>

#include "PeImage.h"

namespace hst {

namespace {

constexpr uint32_t kFixedSignature = 0xFEEF04BD;

uint32_t Read32(std::span<const uint8_t> bytes, size_t at) {
    return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
           uint32_t{bytes[at + 3]} << 24;
}

}  // namespace

std::optional<std::string> FixedFileVersion(std::span<const uint8_t> resources) {
    // The key in UTF-16LE with its terminating zero; the fixed part starts at the next 4-byte
    // boundary from the block's start. The block itself is 4-aligned in the section.
    std::array<uint8_t, 32> key{};
    const std::string_view text = "VS_VERSION_INFO";
    for (size_t i = 0; i < text.size(); ++i) {
        key[2 * i] = static_cast<uint8_t>(text[i]);
    }
    for (auto at = std::search(resources.begin(), resources.end(), key.begin(), key.end()); at != resources.end();
         at = std::search(at + 2, resources.end(), key.begin(), key.end())) {
        const size_t keyAt = static_cast<size_t>(at - resources.begin());
        size_t fixed = keyAt + key.size();
        fixed = (fixed + 3) & ~size_t{3};
        // Signature, struct version, FileVersionMS, FileVersionLS.
        if (fixed + 16 > resources.size() || Read32(resources, fixed) != kFixedSignature) {
            continue;
        }
        const uint32_t high = Read32(resources, fixed + 8);
        const uint32_t low = Read32(resources, fixed + 12);
        return std::to_string(high >> 16) + "." + std::to_string(high & 0xFFFF) + "." + std::to_string(low >> 16) +
               "." + std::to_string(low & 0xFFFF);
    }
    return std::nullopt;
}

std::optional<std::string> ModuleFileVersion(std::span<const uint8_t> image) {
    pe::Image pe;
    if (pe.Open(image) != pe::Status::kOk) {
        return std::nullopt;
    }
    const std::optional<std::span<const uint8_t>> resources = pe.SectionBytes(".rsrc");
    return resources ? FixedFileVersion(*resources) : std::nullopt;
}

}  // namespace hst
