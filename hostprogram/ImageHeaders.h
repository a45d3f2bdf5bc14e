// What a file's PE headers say about it as a 32-bit x86 Windows DLL, read from its bytes with
// every offset checked against their size: for the programs built without a C++ runtime (the
// demo), which cannot take the user's tool's reader. It reads the headers and the section table
// only, no import or export table.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The first thing that keeps the file from being a 32-bit x86 DLL, in the order they are read.
enum class ImageKind {
    kEmpty,                // no bytes
    kNotAnImage,           // no "MZ" at its start
    kCutInHeaders,         // it ends before its PE and file headers do
    kNoPeHeader,           // no "PE\0\0" where the MS-DOS header places it
    kSixtyFourBit,         // an x64 or ARM64 image
    kOtherMachine,         // an image for another processor
    kProgram,              // a 32-bit x86 image that is not a DLL
    kCutInSectionTable,    // it ends inside its section table
    kCutInSections,        // it ends before its sections' raw data does
    kDll,                  // none of these
};

struct ImageFacts {
    ImageKind kind = ImageKind::kEmpty;
    uint16_t machine = 0;      // from kSixtyFourBit on
    uint64_t sectionsEnd = 0;  // the file size its sections' raw data needs, for kCutInSections and kDll
};

namespace image_headers {
constexpr uint16_t kMachineI386 = 0x014C;
constexpr uint16_t kMachineAmd64 = 0x8664;
constexpr uint16_t kMachineArm64 = 0xAA64;
}  // namespace image_headers

ImageFacts ReadImageFacts(const unsigned char* bytes, size_t size);
