/*
 * Looks up tables and names in a 32-bit PE file held in the caller's buffer. Open checks the
 * headers and keeps the positions of the section table and of the export and import directories;
 * the walks then turn each RVA into a file offset through FileOffset and hand the names to a
 * visitor. Nothing is copied, so the buffer must outlive the object and the names it gave out. The
 * walks are const, yet they draw on one shared budget and record a fault, and only Open resets
 * both.
 */
#include "PeImage.h"

namespace {

constexpr uint16_t kMachineI386 = 0x14C;
constexpr uint16_t kMagicPe32 = 0x10B;
constexpr uint32_t kFileHeaderSize = 20;
constexpr uint32_t kSectionHeaderSize = 40;
constexpr uint32_t kImportDescriptorSize = 20;
constexpr uint32_t kExportDirectorySize = 40;
constexpr uint32_t kImportByOrdinal = 0x80000000u;
// Limits that no real image comes near; they bound the work a hostile file can ask for.
constexpr uint16_t kMaxSections = 96;
constexpr uint32_t kMaxImportedModules = 4096;
constexpr uint32_t kMaxImportsPerModule = 65536;
constexpr uint32_t kMaxExportNames = 65536;
// Counts the closing zero, so the longest name accepted has 4095 characters.
constexpr uint32_t kMaxNameLength = 4096;
// The whole image's budget, in name bytes read, an entry costing 64 (its look-up may scan every
// section header). A large real library (20,000 exports of 80 characters) walked once for each of
// 30 names spends about a third of it; a file built to stall the reader spends it in a fraction of
// a second.
constexpr uint64_t kEntryCost = 64;
// 268,435,456 units: 4,194,304 table entries if nothing else were read, or about 64,500 entries
// that each bring a name of 4095 characters (64 + 4096 units).
constexpr uint64_t kBudget = uint64_t{256} << 20;

}  // namespace

const char* PeStatusText(PeStatus status) {
    switch (status) {
    case PeStatus::kOk: return "a 32-bit PE image";
    case PeStatus::kNotPe: return "not a PE image (no MZ and PE signatures)";
    case PeStatus::kTruncated: return "a truncated PE image (its headers or tables run past the end of the file)";
    case PeStatus::kCorrupt: return "a corrupt PE image (a table or name lies outside the file's sections)";
    case PeStatus::kNot32Bit: return "not a 32-bit x86 image (for example a 64-bit DLL)";
    case PeStatus::kTooLarge: return "too large to check (its tables ask for more reading than any real library needs)";
    }
    return "unknown";
}

bool PeImage::Read16(uint64_t offset, uint16_t* value) const {
    // The offset is compared before it is subtracted, so the subtraction cannot wrap. With 10
    // bytes, offset 8 passes and offset 9 fails, leaving the value untouched.
    if (offset > size_ || size_ - offset < 2) {
        return false;
    }
    *value = static_cast<uint16_t>(data_[offset] | (data_[offset + 1] << 8));
    return true;
}

bool PeImage::Read32(uint64_t offset, uint32_t* value) const {
    if (offset > size_ || size_ - offset < 4) {
        return false;
    }
    *value = static_cast<uint32_t>(data_[offset]) | (static_cast<uint32_t>(data_[offset + 1]) << 8) |
             (static_cast<uint32_t>(data_[offset + 2]) << 16) | (static_cast<uint32_t>(data_[offset + 3]) << 24);
    return true;
}

// The walks rely on a kOk from here: after another status the fields may be only partly filled in.
PeStatus PeImage::Open(const uint8_t* data, size_t size) {
    data_ = data;
    size_ = size;
    spent_ = 0;
    fault_ = PeStatus::kOk;
    uint16_t mz = 0;
    uint32_t peOffset = 0;
    uint32_t signature = 0;
    if (!Read16(0, &mz) || mz != 0x5A4D) {
        return PeStatus::kNotPe;
    }
    if (!Read32(0x3C, &peOffset)) {
        return PeStatus::kTruncated;
    }
    if (!Read32(peOffset, &signature)) {
        return size_ < 0x40 ? PeStatus::kTruncated : PeStatus::kNotPe;
    }
    if (signature != 0x00004550) {
        return PeStatus::kNotPe;
    }
    const uint64_t fileHeader = static_cast<uint64_t>(peOffset) + 4;
    uint16_t optionalSize = 0;
    uint16_t magic = 0;
    if (!Read16(fileHeader, &machine_) || !Read16(fileHeader + 2, &sectionCount_) ||
        !Read16(fileHeader + 16, &optionalSize)) {
        return PeStatus::kTruncated;
    }
    const uint64_t optional = fileHeader + kFileHeaderSize;
    if (!Read16(optional, &magic)) {
        return PeStatus::kTruncated;
    }
    // Must come before the directories are read: a 64-bit image (magic 0x20B) has them at other
    // offsets.
    if (machine_ != kMachineI386 || magic != kMagicPe32) {
        return PeStatus::kNot32Bit;
    }
    // PE32: NumberOfRvaAndSizes at 92, the data directories from 96, 8 bytes each.
    uint32_t directoryCount = 0;
    if (optionalSize < 96 || !Read32(optional + 92, &directoryCount)) {
        return optionalSize < 96 ? PeStatus::kCorrupt : PeStatus::kTruncated;
    }
    // The guard above keeps this subtraction from wrapping. An optional header of 224 bytes has
    // room for (224 - 96) / 8 = 16 directories; a larger count is cut to that, so that section
    // headers are not read as directories.
    const uint32_t usable = (optionalSize - 96u) / 8u;
    if (directoryCount > usable) {
        directoryCount = usable;
    }
    exports_ = {0, 0};
    imports_ = {0, 0};
    if (directoryCount > 0 && (!Read32(optional + 96, &exports_.rva) || !Read32(optional + 100, &exports_.size))) {
        return PeStatus::kTruncated;
    }
    if (directoryCount > 1 && (!Read32(optional + 104, &imports_.rva) || !Read32(optional + 108, &imports_.size))) {
        return PeStatus::kTruncated;
    }
    sectionTable_ = optional + optionalSize;
    if (sectionCount_ > kMaxSections) {
        return PeStatus::kCorrupt;
    }
    // Once this holds, the header reads in the loop below cannot fail, which is why their results
    // are ignored.
    if (sectionTable_ + static_cast<uint64_t>(sectionCount_) * kSectionHeaderSize > size_) {
        return PeStatus::kTruncated;
    }
    // A file cut short keeps its headers but loses the sections' data behind them.
    for (uint16_t i = 0; i < sectionCount_; ++i) {
        uint32_t rawSize = 0;
        uint32_t rawOffset = 0;
        const uint64_t header = sectionTable_ + static_cast<uint64_t>(i) * kSectionHeaderSize;
        Read32(header + 16, &rawSize);
        Read32(header + 20, &rawOffset);
        // Summed in 64 bits: 0xFFFFFE00 + 0x400 would wrap to 0x200 in 32 bits and pass.
        if (static_cast<uint64_t>(rawOffset) + rawSize > size_) {
            return PeStatus::kTruncated;
        }
    }
    return PeStatus::kOk;
}

// Takes the first section whose raw data covers the RVA. For a section at RVA 0x1000 with 0x200
// raw bytes at file offset 0x400, RVA 0x1010 gives offset 0x410 and 0x1F0 bytes available. The
// outputs are written only on success, and available may be null.
bool PeImage::FileOffset(uint32_t rva, uint32_t length, uint64_t* offset, uint64_t* available) const {
    for (uint16_t i = 0; i < sectionCount_; ++i) {
        const uint64_t header = sectionTable_ + static_cast<uint64_t>(i) * kSectionHeaderSize;
        uint32_t virtualAddress = 0;
        uint32_t rawSize = 0;
        uint32_t rawOffset = 0;
        if (!Read32(header + 12, &virtualAddress) || !Read32(header + 16, &rawSize) ||
            !Read32(header + 20, &rawOffset)) {
            return false;
        }
        // Measured against the raw size, not the virtual one: a section's zero-filled tail has no
        // bytes in the file to point at.
        if (rva < virtualAddress || static_cast<uint64_t>(rva) - virtualAddress >= rawSize) {
            continue;
        }
        const uint64_t within = static_cast<uint64_t>(rva) - virtualAddress;
        const uint64_t at = static_cast<uint64_t>(rawOffset) + within;
        if (at >= size_) {
            return false;  // the section's raw data lies past the end of the file
        }
        // What of the section is left from here, cut short where the file ends.
        uint64_t left = rawSize - within;
        if (left > size_ - at) {
            left = size_ - at;
        }
        // The whole range must lie in this one section; a table that runs on into the next is
        // refused.
        if (left < length) {
            return false;
        }
        *offset = at;
        if (available != nullptr) {
            *available = left;
        }
        return true;
    }
    return false;
}

// spent_ never exceeds kBudget, so the subtraction cannot wrap. A refusal is final: it marks the
// budget as used up, and each later call fails until Open.
bool PeImage::Spend(uint64_t units) const {
    if (fault_ == PeStatus::kTooLarge || kBudget - spent_ < units) {
        spent_ = kBudget;
        fault_ = PeStatus::kTooLarge;
        return false;
    }
    spent_ += units;
    return true;
}

// Keeps the first fault for the image while returning this walk's own status, so a later walk that
// succeeds does not clear an earlier kCorrupt. Only kTooLarge replaces it.
PeStatus PeImage::Walked(PeStatus status) const {
    if (fault_ == PeStatus::kTooLarge) {
        return fault_;  // a name cut short by the budget reads as unterminated where it stopped
    }
    if (status != PeStatus::kOk && fault_ == PeStatus::kOk) {
        fault_ = status;
    }
    return status;
}

// Null means an RVA outside the sections, no closing zero within the limit, or a spent budget; the
// walks report all three as kCorrupt and Walked sorts out the last.
const char* PeImage::StringAt(uint32_t rva) const {
    uint64_t start = 0;
    uint64_t available = 0;
    if (!FileOffset(rva, 1, &start, &available)) {
        return nullptr;
    }
    const uint64_t limit = available < kMaxNameLength ? available : kMaxNameLength;
    for (uint64_t i = 0; i < limit; ++i) {
        if (data_[start + i] == 0) {
            return Spend(i + 1) ? reinterpret_cast<const char*>(data_ + start) : nullptr;
        }
    }
    Spend(limit);
    return nullptr;
}

PeStatus PeImage::ForEachImport(ImportVisitor visit, void* context) const { return Walked(WalkImports(visit, context)); }

// Ends at the closing descriptor; the directory's size is not consulted. A visitor that returns
// false also ends it with kOk, which then says nothing about the rest of the table.
PeStatus PeImage::WalkImports(ImportVisitor visit, void* context) const {
    if (imports_.rva == 0) {
        return PeStatus::kOk;
    }
    for (uint32_t module = 0; module < kMaxImportedModules; ++module) {
        uint64_t descriptor = 0;
        if (!Spend(kEntryCost)) {
            return PeStatus::kTooLarge;
        }
        if (!FileOffset(imports_.rva + module * kImportDescriptorSize, kImportDescriptorSize, &descriptor)) {
            return PeStatus::kCorrupt;
        }
        uint32_t lookup = 0;
        uint32_t nameRva = 0;
        uint32_t addresses = 0;
        Read32(descriptor, &lookup);
        Read32(descriptor + 12, &nameRva);
        Read32(descriptor + 16, &addresses);
        if (lookup == 0 && nameRva == 0 && addresses == 0) {
            return PeStatus::kOk;  // the table's closing entry
        }
        const char* dll = StringAt(nameRva);
        // The lookup table is preferred because a bound image's address table holds addresses
        // instead of names; an image without a lookup table has only the address table.
        const uint32_t thunks = lookup != 0 ? lookup : addresses;
        if (dll == nullptr || thunks == 0) {
            return PeStatus::kCorrupt;
        }
        for (uint32_t index = 0;; ++index) {
            uint64_t thunk = 0;
            uint32_t value = 0;
            if (!Spend(kEntryCost)) {
                return PeStatus::kTooLarge;
            }
            if (index == kMaxImportsPerModule || !FileOffset(thunks + index * 4u, 4, &thunk)) {
                return PeStatus::kCorrupt;
            }
            Read32(thunk, &value);
            if (value == 0) {
                break;
            }
            bool more = true;
            // The low 16 bits are then the ordinal: 0x80000011 is visited as ordinal 17 with a
            // null name.
            if ((value & kImportByOrdinal) != 0) {
                more = visit(context, dll, nullptr, static_cast<uint16_t>(value & 0xFFFFu));
            } else {
                const char* name = StringAt(value + 2);  // after the 16-bit hint
                if (name == nullptr) {
                    return PeStatus::kCorrupt;
                }
                more = visit(context, dll, name, 0);
            }
            if (!more) {
                return PeStatus::kOk;
            }
        }
    }
    return PeStatus::kCorrupt;
}

PeStatus PeImage::ForEachExport(ExportVisitor visit, void* context) const { return Walked(WalkExports(visit, context)); }

// Goes by the name array alone, so a function exported only by ordinal is not visited. Names come
// in the file's order, with duplicates kept.
PeStatus PeImage::WalkExports(ExportVisitor visit, void* context) const {
    if (exports_.rva == 0) {
        return PeStatus::kOk;
    }
    uint64_t directory = 0;
    if (!FileOffset(exports_.rva, kExportDirectorySize, &directory)) {
        return PeStatus::kCorrupt;
    }
    uint32_t nameCount = 0;
    uint32_t names = 0;
    Read32(directory + 24, &nameCount);
    Read32(directory + 32, &names);
    if (nameCount > kMaxExportNames) {
        return PeStatus::kCorrupt;
    }
    for (uint32_t i = 0; i < nameCount; ++i) {
        uint64_t entry = 0;
        uint32_t nameRva = 0;
        if (!Spend(kEntryCost)) {
            return PeStatus::kTooLarge;
        }
        if (!FileOffset(names + i * 4u, 4, &entry)) {
            return PeStatus::kCorrupt;
        }
        Read32(entry, &nameRva);
        const char* name = StringAt(nameRva);
        if (name == nullptr) {
            return PeStatus::kCorrupt;
        }
        if (!visit(context, name)) {
            break;
        }
    }
    return PeStatus::kOk;
}

// Does not pass through Walked: a bad directory or name gives null without recording kCorrupt,
// though a spent budget is still recorded by Spend.
const char* PeImage::ExportedModuleName() const {
    uint64_t directory = 0;
    uint32_t nameRva = 0;
    if (exports_.rva == 0 || !FileOffset(exports_.rva, kExportDirectorySize, &directory)) {
        return nullptr;
    }
    Read32(directory + 12, &nameRva);
    return StringAt(nameRva);
}
