// What --version shows of a module: the file version of its VERSIONINFO resource, as a file's
// properties on Windows show it, read from the file's bytes (nothing is loaded).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace hst {

// "1.0.0.0", from the VS_FIXEDFILEINFO that follows the key "VS_VERSION_INFO" in 'resources' (a
// resource section's bytes); nothing when there is none.
std::optional<std::string> FixedFileVersion(std::span<const uint8_t> resources);

// The same from a PE image's ".rsrc" section; nothing when the image cannot be read or has none.
std::optional<std::string> ModuleFileVersion(std::span<const uint8_t> image);

}  // namespace hst
