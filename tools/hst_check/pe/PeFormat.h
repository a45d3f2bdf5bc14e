// The PE/COFF file layout, as byte offsets of each field within its structure (all fields are
// little-endian). The reader reads every field through these names, and the test fixtures write
// through them, so an offset is spelled once. The names are the format's own field names.
#pragma once

#include <cstdint>

namespace hst::pe::format {

// The MS-DOS header at the start of every image.
namespace dos_header {
inline constexpr uint32_t kMagic = 0x00;  // "MZ"
inline constexpr uint32_t kPeOffset = 0x3C;  // e_lfanew: the file offset of the PE signature
inline constexpr uint32_t kSize = 0x40;
inline constexpr uint16_t kMagicValue = 0x5A4D;
}  // namespace dos_header

// "PE\0\0", at dos_header::kPeOffset; the file header follows it.
inline constexpr uint32_t kPeSignature = 0x00004550;
inline constexpr uint32_t kPeSignatureSize = 4;

// The COFF file header.
namespace file_header {
inline constexpr uint32_t kMachine = 0;
inline constexpr uint32_t kNumberOfSections = 2;
inline constexpr uint32_t kTimeDateStamp = 4;
inline constexpr uint32_t kSizeOfOptionalHeader = 16;
inline constexpr uint32_t kCharacteristics = 18;
inline constexpr uint32_t kSize = 20;
inline constexpr uint16_t kMachineI386 = 0x14C;
inline constexpr uint16_t kMachineAmd64 = 0x8664;
inline constexpr uint16_t kDllCharacteristics = 0x2102;  // executable, 32-bit machine, DLL
}  // namespace file_header

// The PE32 optional header (a PE32+ one has other offsets from kImageBase on).
namespace optional_header {
inline constexpr uint32_t kMagic = 0;
inline constexpr uint32_t kAddressOfEntryPoint = 16;
inline constexpr uint32_t kImageBase = 28;
inline constexpr uint32_t kSectionAlignment = 32;
inline constexpr uint32_t kFileAlignment = 36;
inline constexpr uint32_t kSizeOfImage = 56;
inline constexpr uint32_t kSizeOfHeaders = 60;
inline constexpr uint32_t kNumberOfRvaAndSizes = 92;
inline constexpr uint32_t kDataDirectories = 96;  // NumberOfRvaAndSizes entries of data_directory
inline constexpr uint16_t kMagicPe32 = 0x10B;
inline constexpr uint16_t kMagicPe32Plus = 0x20B;
}  // namespace optional_header

// One entry of the optional header's data directories, and the entries' indexes.
namespace data_directory {
inline constexpr uint32_t kVirtualAddress = 0;
inline constexpr uint32_t kSize = 4;
inline constexpr uint32_t kEntrySize = 8;
inline constexpr uint32_t kExportTable = 0;
inline constexpr uint32_t kImportTable = 1;
inline constexpr uint32_t kDebug = 6;
inline constexpr uint32_t kCount = 16;  // as linkers write them
}  // namespace data_directory

// One entry of the section table, which follows the optional header.
namespace section_header {
inline constexpr uint32_t kName = 0;
inline constexpr uint32_t kNameSize = 8;
inline constexpr uint32_t kVirtualSize = 8;
inline constexpr uint32_t kVirtualAddress = 12;
inline constexpr uint32_t kSizeOfRawData = 16;
inline constexpr uint32_t kPointerToRawData = 20;
inline constexpr uint32_t kCharacteristics = 36;
inline constexpr uint32_t kSize = 40;
inline constexpr uint32_t kReadableData = 0x40000040u;  // initialised data, readable
}  // namespace section_header

// One import descriptor; a descriptor of zeros closes the table.
namespace import_descriptor {
inline constexpr uint32_t kOriginalFirstThunk = 0;  // the import lookup table
inline constexpr uint32_t kTimeDateStamp = 4;
inline constexpr uint32_t kForwarderChain = 8;
inline constexpr uint32_t kName = 12;
inline constexpr uint32_t kFirstThunk = 16;  // the import address table
inline constexpr uint32_t kSize = 20;
}  // namespace import_descriptor

// One entry of an import lookup table (PE32): an ordinal, or the RVA of a hint/name entry; zero
// closes the table.
namespace thunk {
inline constexpr uint32_t kSize = 4;
inline constexpr uint32_t kOrdinalFlag = 0x80000000u;
inline constexpr uint32_t kOrdinalMask = 0xFFFFu;
inline constexpr uint32_t kHintSize = 2;  // a hint/name entry: the 16-bit hint, then the name
}  // namespace thunk

// The export directory, and the sizes of the entries of the three tables it points at.
namespace export_directory {
inline constexpr uint32_t kCharacteristics = 0;
inline constexpr uint32_t kTimeDateStamp = 4;
inline constexpr uint32_t kName = 12;
inline constexpr uint32_t kOrdinalBase = 16;
inline constexpr uint32_t kNumberOfFunctions = 20;  // entries of the export address table
inline constexpr uint32_t kNumberOfNames = 24;  // entries of the name pointer and ordinal tables
inline constexpr uint32_t kAddressOfFunctions = 28;
inline constexpr uint32_t kAddressOfNames = 32;
inline constexpr uint32_t kAddressOfNameOrdinals = 36;
inline constexpr uint32_t kSize = 40;
inline constexpr uint32_t kAddressEntrySize = 4;
inline constexpr uint32_t kNameEntrySize = 4;
inline constexpr uint32_t kOrdinalEntrySize = 2;
}  // namespace export_directory

// One entry of the debug directory; its data is addressed by file offset as well as by RVA.
namespace debug_directory {
inline constexpr uint32_t kSizeOfData = 16;
inline constexpr uint32_t kAddressOfRawData = 20;
inline constexpr uint32_t kPointerToRawData = 24;
inline constexpr uint32_t kSize = 28;
}  // namespace debug_directory

}  // namespace hst::pe::format
