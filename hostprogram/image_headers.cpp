#include "ImageHeaders.h"

namespace {

// PE/COFF: the MS-DOS header's e_lfanew at 0x3C; after "PE\0\0" the 20-byte file header
// (machine at +0, section count +2, optional header size +16, characteristics +18), the optional
// header, then 40-byte section headers (raw size at +16, raw offset at +20). Little-endian.
constexpr size_t kDosHeaderSize = 0x40;
constexpr size_t kPeOffsetField = 0x3C;
constexpr size_t kSignatureSize = 4;
constexpr size_t kFileHeaderSize = 20;
constexpr size_t kMachineField = 0;
constexpr size_t kSectionCountField = 2;
constexpr size_t kOptionalHeaderSizeField = 16;
constexpr size_t kCharacteristicsField = 18;
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kRawSizeField = 16;
constexpr size_t kRawOffsetField = 20;
constexpr uint16_t kFileIsDll = 0x2000;

uint32_t Read16(const unsigned char* at) { return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8); }
uint32_t Read32(const unsigned char* at) { return Read16(at) | (Read16(at + 2) << 16); }

}  // namespace

ImageFacts ReadImageFacts(const unsigned char* bytes, size_t size) {
    ImageFacts facts;
    if (size == 0) {
        return facts;
    }
    if (size < 2 || bytes[0] != 'M' || bytes[1] != 'Z') {
        facts.kind = ImageKind::kNotAnImage;
        return facts;
    }
    const uint64_t header = size >= kDosHeaderSize ? Read32(bytes + kPeOffsetField) : 0;
    if (size < kDosHeaderSize || header > size || size - header < kSignatureSize + kFileHeaderSize) {
        facts.kind = ImageKind::kCutInHeaders;
        return facts;
    }
    const unsigned char* signature = bytes + header;
    if (signature[0] != 'P' || signature[1] != 'E' || signature[2] != 0 || signature[3] != 0) {
        facts.kind = ImageKind::kNoPeHeader;
        return facts;
    }
    const unsigned char* file = signature + kSignatureSize;
    facts.machine = static_cast<uint16_t>(Read16(file + kMachineField));
    const uint32_t sections = Read16(file + kSectionCountField);
    const uint64_t table = header + kSignatureSize + kFileHeaderSize + Read16(file + kOptionalHeaderSizeField);
    if (facts.machine == image_headers::kMachineAmd64 || facts.machine == image_headers::kMachineArm64) {
        facts.kind = ImageKind::kSixtyFourBit;
    } else if (facts.machine != image_headers::kMachineI386) {
        facts.kind = ImageKind::kOtherMachine;
    } else if ((Read16(file + kCharacteristicsField) & kFileIsDll) == 0) {
        facts.kind = ImageKind::kProgram;
    } else if (table + uint64_t{kSectionHeaderSize} * sections > size) {
        facts.kind = ImageKind::kCutInSectionTable;
    } else {
        for (uint32_t s = 0; s < sections; ++s) {
            const unsigned char* section = bytes + table + uint64_t{kSectionHeaderSize} * s;
            const uint64_t end = uint64_t{Read32(section + kRawOffsetField)} + Read32(section + kRawSizeField);
            facts.sectionsEnd = end > facts.sectionsEnd ? end : facts.sectionsEnd;
        }
        facts.kind = facts.sectionsEnd > size ? ImageKind::kCutInSections : ImageKind::kDll;
    }
    return facts;
}
