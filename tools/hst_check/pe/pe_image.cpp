#include "PeImage.h"

#include "PeFormat.h"

namespace hst::pe {

namespace {

namespace fmt = format;

// Limits that no real image comes near; they bound the work a hostile file can ask for.
constexpr uint16_t kMaxSections = 96;
constexpr uint32_t kMaxImportedModules = 4096;
constexpr uint32_t kMaxImportsPerModule = 65536;
constexpr uint32_t kMaxExportNames = 65536;
constexpr uint32_t kMaxNameLength = 4096;
// The whole image's budget, in name bytes read, an entry costing 64 (its look-up may scan every
// section header). A large real library (20,000 exports of 80 characters) walked once for each of
// 30 names spends about a third of it; a file built to stall the reader spends it in a fraction of
// a second.
constexpr uint64_t kEntryCost = 64;
constexpr uint64_t kBudget = uint64_t{256} << 20;

}  // namespace

std::string_view StatusText(Status status) {
    switch (status) {
    case Status::kOk: return "a 32-bit PE image";
    case Status::kNotPe: return "not a PE image (no MZ and PE signatures)";
    case Status::kTruncated: return "a truncated PE image (its headers or tables run past the end of the file)";
    case Status::kCorrupt: return "a corrupt PE image (a table or name lies outside the file's sections)";
    case Status::kNot32Bit: return "not a 32-bit x86 image (for example a 64-bit DLL)";
    case Status::kTooLarge: return "too large to check (its tables ask for more reading than any real library needs)";
    }
    return "unknown";
}

std::optional<uint16_t> Image::Read16(uint64_t offset) const {
    if (offset > bytes_.size() || bytes_.size() - offset < 2) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(bytes_[offset] | (bytes_[offset + 1] << 8));
}

std::optional<uint32_t> Image::Read32(uint64_t offset) const {
    if (offset > bytes_.size() || bytes_.size() - offset < 4) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(bytes_[offset]) | (static_cast<uint32_t>(bytes_[offset + 1]) << 8) |
           (static_cast<uint32_t>(bytes_[offset + 2]) << 16) | (static_cast<uint32_t>(bytes_[offset + 3]) << 24);
}

Status Image::Open(std::span<const uint8_t> bytes) {
    bytes_ = bytes;
    spent_ = 0;
    fault_ = Status::kOk;
    machine_ = 0;
    sectionCount_ = 0;
    exports_ = {};
    imports_ = {};
    const std::optional<uint16_t> mz = Read16(fmt::dos_header::kMagic);
    if (!mz || *mz != fmt::dos_header::kMagicValue) {
        return Status::kNotPe;
    }
    const std::optional<uint32_t> peOffset = Read32(fmt::dos_header::kPeOffset);
    if (!peOffset) {
        return Status::kTruncated;
    }
    // An MZ header whose PE signature lies past the end: a file cut short, as a copy that stopped
    // early leaves it (a DOS program without one has its signature's place inside the file).
    const std::optional<uint32_t> signature = Read32(*peOffset);
    if (!signature) {
        return Status::kTruncated;
    }
    if (*signature != fmt::kPeSignature) {
        return Status::kNotPe;
    }
    const uint64_t fileHeader = uint64_t{*peOffset} + fmt::kPeSignatureSize;
    const std::optional<uint16_t> machine = Read16(fileHeader + fmt::file_header::kMachine);
    const std::optional<uint16_t> sections = Read16(fileHeader + fmt::file_header::kNumberOfSections);
    const std::optional<uint16_t> optionalSize = Read16(fileHeader + fmt::file_header::kSizeOfOptionalHeader);
    if (!machine || !sections || !optionalSize) {
        return Status::kTruncated;
    }
    machine_ = *machine;
    sectionCount_ = *sections;
    const uint64_t optional = fileHeader + fmt::file_header::kSize;
    const std::optional<uint16_t> magic = Read16(optional + fmt::optional_header::kMagic);
    if (!magic) {
        return Status::kTruncated;
    }
    if (machine_ != fmt::file_header::kMachineI386 || *magic != fmt::optional_header::kMagicPe32) {
        return Status::kNot32Bit;
    }
    // The directories the header declares, as far as the optional header holds them.
    if (*optionalSize < fmt::optional_header::kDataDirectories) {
        return Status::kCorrupt;
    }
    const std::optional<uint32_t> declared = Read32(optional + fmt::optional_header::kNumberOfRvaAndSizes);
    if (!declared) {
        return Status::kTruncated;
    }
    const uint32_t held =
        (*optionalSize - fmt::optional_header::kDataDirectories) / fmt::data_directory::kEntrySize;
    const uint32_t directoryCount = *declared < held ? *declared : held;
    auto readDirectory = [&](uint32_t index, Directory& directory) {
        if (directoryCount <= index) {
            return true;  // not declared: not read
        }
        const uint64_t entry =
            optional + fmt::optional_header::kDataDirectories + uint64_t{index} * fmt::data_directory::kEntrySize;
        const std::optional<uint32_t> rva = Read32(entry + fmt::data_directory::kVirtualAddress);
        const std::optional<uint32_t> size = Read32(entry + fmt::data_directory::kSize);
        if (!rva || !size) {
            return false;
        }
        directory = {*rva, *size};
        return true;
    };
    if (!readDirectory(fmt::data_directory::kExportTable, exports_) ||
        !readDirectory(fmt::data_directory::kImportTable, imports_)) {
        return Status::kTruncated;
    }
    sectionTable_ = optional + *optionalSize;
    if (sectionCount_ > kMaxSections) {
        return Status::kCorrupt;
    }
    if (sectionTable_ + uint64_t{sectionCount_} * fmt::section_header::kSize > bytes_.size()) {
        return Status::kTruncated;
    }
    // A file cut short keeps its headers but loses the sections' data behind them.
    for (uint16_t i = 0; i < sectionCount_; ++i) {
        const uint64_t header = sectionTable_ + uint64_t{i} * fmt::section_header::kSize;
        const uint64_t rawSize = Read32(header + fmt::section_header::kSizeOfRawData).value_or(0);
        const uint64_t rawOffset = Read32(header + fmt::section_header::kPointerToRawData).value_or(0);
        if (rawOffset + rawSize > bytes_.size()) {
            return Status::kTruncated;
        }
    }
    return Status::kOk;
}

std::optional<Image::Place> Image::Locate(uint32_t rva, uint32_t length) const {
    for (uint16_t i = 0; i < sectionCount_; ++i) {
        const uint64_t header = sectionTable_ + uint64_t{i} * fmt::section_header::kSize;
        const std::optional<uint32_t> virtualAddress = Read32(header + fmt::section_header::kVirtualAddress);
        const std::optional<uint32_t> rawSize = Read32(header + fmt::section_header::kSizeOfRawData);
        const std::optional<uint32_t> rawOffset = Read32(header + fmt::section_header::kPointerToRawData);
        if (!virtualAddress || !rawSize || !rawOffset) {
            return std::nullopt;
        }
        if (rva < *virtualAddress || uint64_t{rva} - *virtualAddress >= *rawSize) {
            continue;
        }
        const uint64_t within = uint64_t{rva} - *virtualAddress;
        const uint64_t at = uint64_t{*rawOffset} + within;
        if (at >= bytes_.size()) {
            return std::nullopt;  // the section's raw data lies past the end of the file
        }
        // What of the section is left from here, cut short where the file ends.
        uint64_t left = *rawSize - within;
        if (left > bytes_.size() - at) {
            left = bytes_.size() - at;
        }
        if (left < length) {
            return std::nullopt;
        }
        return Place{at, left};
    }
    return std::nullopt;
}

bool Image::Spend(uint64_t units) const {
    if (fault_ == Status::kTooLarge || kBudget - spent_ < units) {
        spent_ = kBudget;
        fault_ = Status::kTooLarge;
        return false;
    }
    spent_ += units;
    return true;
}

Status Image::Walked(Status status) const {
    if (fault_ == Status::kTooLarge) {
        return fault_;  // a name cut short by the budget reads as unterminated where it stopped
    }
    if (status != Status::kOk && fault_ == Status::kOk) {
        fault_ = status;
    }
    return status;
}

std::optional<std::string_view> Image::StringAt(uint32_t rva) const {
    const std::optional<Place> place = Locate(rva, 1);
    if (!place) {
        return std::nullopt;
    }
    const uint64_t limit = place->available < kMaxNameLength ? place->available : kMaxNameLength;
    for (uint64_t i = 0; i < limit; ++i) {
        if (bytes_[place->offset + i] == 0) {
            if (!Spend(i + 1)) {
                return std::nullopt;
            }
            return std::string_view(reinterpret_cast<const char*>(bytes_.data() + place->offset), i);
        }
    }
    Spend(limit);
    return std::nullopt;
}

Status Image::ForEachImport(const std::function<bool(const Import&)>& visit) const {
    return Walked(WalkImports(visit));
}

Status Image::WalkImports(const std::function<bool(const Import&)>& visit) const {
    namespace desc = fmt::import_descriptor;
    if (imports_.rva == 0) {
        return Status::kOk;
    }
    for (uint32_t module = 0; module < kMaxImportedModules; ++module) {
        if (!Spend(kEntryCost)) {
            return Status::kTooLarge;
        }
        const std::optional<Place> descriptor = Locate(imports_.rva + module * desc::kSize, desc::kSize);
        if (!descriptor) {
            return Status::kCorrupt;
        }
        const uint32_t lookup = Read32(descriptor->offset + desc::kOriginalFirstThunk).value_or(0);
        const uint32_t nameRva = Read32(descriptor->offset + desc::kName).value_or(0);
        const uint32_t addresses = Read32(descriptor->offset + desc::kFirstThunk).value_or(0);
        if (lookup == 0 && nameRva == 0 && addresses == 0) {
            return Status::kOk;  // the table's closing entry
        }
        const std::optional<std::string_view> dll = StringAt(nameRva);
        const uint32_t thunks = lookup != 0 ? lookup : addresses;
        if (!dll || thunks == 0) {
            return Status::kCorrupt;
        }
        for (uint32_t index = 0;; ++index) {
            if (!Spend(kEntryCost)) {
                return Status::kTooLarge;
            }
            const std::optional<Place> thunk =
                index == kMaxImportsPerModule ? std::nullopt
                                              : Locate(thunks + index * fmt::thunk::kSize, fmt::thunk::kSize);
            if (!thunk) {
                return Status::kCorrupt;
            }
            const uint32_t value = Read32(thunk->offset).value_or(0);
            if (value == 0) {
                break;
            }
            Import entry{*dll, {}, 0};
            if ((value & fmt::thunk::kOrdinalFlag) != 0) {
                entry.ordinal = static_cast<uint16_t>(value & fmt::thunk::kOrdinalMask);
            } else {
                const std::optional<std::string_view> name = StringAt(value + fmt::thunk::kHintSize);
                if (!name || name->empty()) {
                    return Status::kCorrupt;  // an import by name names something
                }
                entry.name = *name;
            }
            if (!visit(entry)) {
                return Status::kOk;
            }
        }
    }
    return Status::kCorrupt;
}

Status Image::ForEachExport(const std::function<bool(std::string_view)>& visit) const {
    return Walked(WalkExports(visit));
}

Status Image::WalkExports(const std::function<bool(std::string_view)>& visit) const {
    namespace dir = fmt::export_directory;
    if (exports_.rva == 0) {
        return Status::kOk;
    }
    const std::optional<Place> directory = Locate(exports_.rva, dir::kSize);
    if (!directory) {
        return Status::kCorrupt;
    }
    const uint32_t nameCount = Read32(directory->offset + dir::kNumberOfNames).value_or(0);
    const uint32_t names = Read32(directory->offset + dir::kAddressOfNames).value_or(0);
    if (nameCount > kMaxExportNames) {
        return Status::kCorrupt;
    }
    for (uint32_t i = 0; i < nameCount; ++i) {
        if (!Spend(kEntryCost)) {
            return Status::kTooLarge;
        }
        const std::optional<Place> entry = Locate(names + i * dir::kNameEntrySize, dir::kNameEntrySize);
        if (!entry) {
            return Status::kCorrupt;
        }
        const std::optional<std::string_view> name = StringAt(Read32(entry->offset).value_or(0));
        if (!name) {
            return Status::kCorrupt;
        }
        if (!visit(*name)) {
            break;
        }
    }
    return Status::kOk;
}

Status Image::ForEachExportAddress(const std::function<bool(const ExportAddress&)>& visit) const {
    namespace dir = fmt::export_directory;
    const std::optional<Place> directory = exports_.rva == 0 ? std::nullopt : Locate(exports_.rva, dir::kSize);
    if (!directory) {
        return Walked(WalkExports([](std::string_view) { return true; }));
    }
    const uint32_t functionCount = Read32(directory->offset + dir::kNumberOfFunctions).value_or(0);
    const uint32_t functions = Read32(directory->offset + dir::kAddressOfFunctions).value_or(0);
    const uint32_t ordinals = Read32(directory->offset + dir::kAddressOfNameOrdinals).value_or(0);
    uint32_t index = 0;
    Status found = Status::kOk;
    const Status walked = WalkExports([&](std::string_view name) {
        const std::optional<Place> ordinalEntry = Locate(ordinals + index++ * dir::kOrdinalEntrySize, dir::kOrdinalEntrySize);
        const uint16_t ordinal = ordinalEntry ? Read16(ordinalEntry->offset).value_or(0) : 0;
        const std::optional<Place> address = !ordinalEntry || ordinal >= functionCount
                                                 ? std::nullopt
                                                 : Locate(functions + ordinal * dir::kAddressEntrySize, dir::kAddressEntrySize);
        if (!address) {
            found = Status::kCorrupt;
            return false;
        }
        const uint32_t rva = Read32(address->offset).value_or(0);
        return visit({name, rva, rva >= exports_.rva && rva - exports_.rva < exports_.size});
    });
    return Walked(walked != Status::kOk ? walked : found);
}

std::optional<std::string_view> Image::ExportedModuleName() const {
    if (exports_.rva == 0) {
        return std::nullopt;
    }
    const std::optional<Place> directory = Locate(exports_.rva, format::export_directory::kSize);
    if (!directory) {
        return std::nullopt;
    }
    return StringAt(Read32(directory->offset + format::export_directory::kName).value_or(0));
}

}  // namespace hst::pe
