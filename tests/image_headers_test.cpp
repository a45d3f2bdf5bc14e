// What a file's PE headers say about it as a 32-bit DLL, on a small DLL's headers damaged one
// field at a time: the first thing that keeps it from being one, each at its boundary.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "ImageHeaders.h"

namespace {

constexpr size_t kPe = 0x40;                   // e_lfanew
constexpr size_t kFile = kPe + 4;              // the file header
constexpr size_t kOptionalSize = 0xE0;
constexpr size_t kSection = kFile + 20 + kOptionalSize;  // the one section header

void Put16(std::vector<unsigned char>& b, size_t at, uint32_t v) {
    b[at] = static_cast<unsigned char>(v);
    b[at + 1] = static_cast<unsigned char>(v >> 8);
}
void Put32(std::vector<unsigned char>& b, size_t at, uint32_t v) {
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}

// An x86 DLL of one section whose raw data is the file's second half.
std::vector<unsigned char> SmallDll() {
    std::vector<unsigned char> b(0x400, 0);
    b[0] = 'M';
    b[1] = 'Z';
    Put32(b, 0x3C, kPe);
    b[kPe] = 'P';
    b[kPe + 1] = 'E';
    Put16(b, kFile, 0x14C);
    Put16(b, kFile + 2, 1);
    Put16(b, kFile + 16, kOptionalSize);
    Put16(b, kFile + 18, 0x2102);
    Put32(b, kSection + 16, 0x200);  // raw size
    Put32(b, kSection + 20, 0x200);  // raw offset
    return b;
}

TEST(ImageHeadersTest, NamesTheFirstThingThatKeepsAFileFromBeingA32BitDll) {
    using B = std::vector<unsigned char>;
    struct Row {
        const char* what;
        std::function<void(B&)> damage;
        ImageKind kind;
        uint16_t machine = 0;
        uint64_t sectionsEnd = 0;
    };
    const Row rows[] = {
        {"a whole DLL", [](B&) {}, ImageKind::kDll, 0x14C, 0x400},
        {"no bytes", [](B& b) { b.clear(); }, ImageKind::kEmpty},
        {"one byte M", [](B& b) { b.resize(1); }, ImageKind::kNotAnImage},
        {"no MZ", [](B& b) { b[1] = 'X'; }, ImageKind::kNotAnImage},
        {"shorter than the MS-DOS header", [](B& b) { b.resize(0x3F); }, ImageKind::kCutInHeaders},
        {"e_lfanew past the end", [](B& b) { Put32(b, 0x3C, 0x401); }, ImageKind::kCutInHeaders},
        {"the file header one byte short", [](B& b) { Put32(b, 0x3C, 0x400 - 23); }, ImageKind::kCutInHeaders},
        {"the file header just fits, no signature there", [](B& b) { Put32(b, 0x3C, 0x400 - 24); },
         ImageKind::kNoPeHeader},
        {"no PE signature", [](B& b) { b[kPe + 2] = 1; }, ImageKind::kNoPeHeader},
        {"an x64 image", [](B& b) { Put16(b, kFile, 0x8664); }, ImageKind::kSixtyFourBit, 0x8664},
        {"an ARM64 image", [](B& b) { Put16(b, kFile, 0xAA64); }, ImageKind::kSixtyFourBit, 0xAA64},
        {"an ARM image", [](B& b) { Put16(b, kFile, 0x1C4); }, ImageKind::kOtherMachine, 0x1C4},
        {"a program", [](B& b) { Put16(b, kFile + 18, 0x0102); }, ImageKind::kProgram, 0x14C},
        // 0x2C8 bytes after the table's start: room for 17 headers of 40 (the 16 more all zeros).
        {"a section table one header past the end", [](B& b) { Put16(b, kFile + 2, 18); },
         ImageKind::kCutInSectionTable, 0x14C},
        {"a section table that ends inside the file", [](B& b) { Put16(b, kFile + 2, 17); }, ImageKind::kDll, 0x14C,
         0x400},
        {"a section one byte past the end", [](B& b) { Put32(b, kSection + 16, 0x201); }, ImageKind::kCutInSections,
         0x14C, 0x401},
        {"a section whose offset and size wrap 32 bits", [](B& b) { Put32(b, kSection + 20, 0xFFFFFF00u); },
         ImageKind::kCutInSections, 0x14C, 0xFFFFFF00ull + 0x200},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        B bytes = SmallDll();
        row.damage(bytes);
        const ImageFacts facts = ReadImageFacts(bytes.data(), bytes.size());
        EXPECT_EQ(facts.kind, row.kind);
        EXPECT_EQ(facts.machine, row.machine);
        EXPECT_EQ(facts.sectionsEnd, row.sectionsEnd);
    }
}

}  // namespace
