// --version reads a module's file version from its version resource, as a file's properties show
// it; a resource without one, or cut short, gives none rather than a wrong number.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ModuleVersion.h"

namespace {

// A VS_VERSIONINFO block as a resource compiler writes it, at 'offset' in a section's bytes.
std::vector<uint8_t> VersionBlock(size_t offset, uint32_t high, uint32_t low, uint32_t signature = 0xFEEF04BD) {
    std::vector<uint8_t> bytes(offset, 0xAA);
    auto put16 = [&](uint16_t value) {
        bytes.push_back(static_cast<uint8_t>(value));
        bytes.push_back(static_cast<uint8_t>(value >> 8));
    };
    auto put32 = [&](uint32_t value) {
        put16(static_cast<uint16_t>(value));
        put16(static_cast<uint16_t>(value >> 16));
    };
    put16(0x5C);  // wLength
    put16(52);    // wValueLength: the fixed part
    put16(0);     // wType: binary
    for (const char c : std::string("VS_VERSION_INFO")) {
        put16(static_cast<uint16_t>(c));
    }
    put16(0);
    while (bytes.size() % 4 != 0) {
        put16(0);
    }
    put32(signature);
    put32(0x00010000);  // structure version
    put32(high);
    put32(low);
    for (int i = 0; i < 9; ++i) {
        put32(0);
    }
    return bytes;
}

TEST(ModuleVersionTest, ReadsTheFixedFileVersionWhereverTheBlockLies) {
    EXPECT_EQ(hst::FixedFileVersion(VersionBlock(0, 0x00010000, 0x00000000)), "1.0.0.0");
    EXPECT_EQ(hst::FixedFileVersion(VersionBlock(0x58, 0x00020003, 0x0004FFFF)), "2.3.4.65535");
}

TEST(ModuleVersionTest, GivesNoneWithoutAWholeFixedPart) {
    EXPECT_FALSE(hst::FixedFileVersion({}));
    EXPECT_FALSE(hst::FixedFileVersion(VersionBlock(0, 1, 2, 0x12345678)));
    std::vector<uint8_t> cut = VersionBlock(0, 0x00010000, 0);
    cut.resize(cut.size() - 40);  // ends inside the version numbers
    EXPECT_FALSE(hst::FixedFileVersion(cut));
    EXPECT_FALSE(hst::ModuleFileVersion(std::vector<uint8_t>{'M', 'Z'}));
}

}  // namespace
