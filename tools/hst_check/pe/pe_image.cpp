#include "PeImage.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "HexText.h"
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
// The whole image's budget, in name bytes read, an entry costing 64 (its look-up is a binary
// search of at most 2 * 96 pieces of the section index, made once at Open). A large real library (20,000 exports of 80 characters) walked once for each of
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
    sectionAlignment_ = fileAlignment_ = sizeOfImage_ = sizeOfHeaders_ = imageBase_ = 0;
    const Status status = ReadHeaders();
    if (status != Status::kOk) {
        sectionCount_ = 0;
        sections_.clear();
        index_.clear();
        exports_ = {};
        imports_ = {};
    }
    return status;
}

Status Image::ReadHeaders() {
    namespace opt = fmt::optional_header;
    sectionCount_ = 0;
    sections_.clear();
    index_.clear();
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
    const uint64_t optional = fileHeader + fmt::file_header::kSize;

    // The file header's fields without which the image cannot be read on: a file that ends
    // before any of them is cut short.
    uint16_t machine = 0;
    uint16_t sections = 0;
    uint16_t optionalSize = 0;
    const std::pair<uint32_t, uint16_t*> needed[] = {
        {fmt::file_header::kMachine, &machine},
        {fmt::file_header::kNumberOfSections, &sections},
        {fmt::file_header::kSizeOfOptionalHeader, &optionalSize},
    };
    for (const auto& [at, into] : needed) {
        const std::optional<uint16_t> value = Read16(fileHeader + at);
        if (!value) {
            return Status::kTruncated;
        }
        *into = *value;
    }
    machine_ = machine;
    sectionCount_ = sections;
    const std::optional<uint16_t> magic = Read16(optional + opt::kMagic);
    if (!magic) {
        return Status::kTruncated;
    }
    if (machine_ != fmt::file_header::kMachineI386 || *magic != opt::kMagicPe32) {
        return Status::kNot32Bit;
    }
    // The directories the header declares, as far as the optional header holds them.
    if (optionalSize < opt::kDataDirectories) {
        return Status::kCorrupt;
    }
    // The fields the loader checks and the addresses need: 0 where the file ends first, which
    // LoaderFaults then judges.
    const std::pair<uint32_t, uint32_t*> checked[] = {
        {opt::kSectionAlignment, &sectionAlignment_}, {opt::kFileAlignment, &fileAlignment_},
        {opt::kSizeOfImage, &sizeOfImage_},           {opt::kSizeOfHeaders, &sizeOfHeaders_},
        {opt::kImageBase, &imageBase_},
    };
    for (const auto& [at, into] : checked) {
        *into = Read32(optional + at).value_or(0);
    }
    const std::optional<uint32_t> declared = Read32(optional + opt::kNumberOfRvaAndSizes);
    if (!declared) {
        return Status::kTruncated;
    }
    const uint32_t held = (optionalSize - opt::kDataDirectories) / fmt::data_directory::kEntrySize;
    const uint32_t directoryCount = *declared < held ? *declared : held;
    // Those not declared are not read; a declared one the file ends inside is cut short.
    const std::pair<uint32_t, Directory*> directories[] = {
        {fmt::data_directory::kExportTable, &exports_},
        {fmt::data_directory::kImportTable, &imports_},
    };
    for (const auto& [index, into] : directories) {
        if (directoryCount <= index) {
            continue;
        }
        const uint64_t entry = optional + opt::kDataDirectories + uint64_t{index} * fmt::data_directory::kEntrySize;
        const std::optional<uint32_t> rva = Read32(entry + fmt::data_directory::kVirtualAddress);
        const std::optional<uint32_t> size = Read32(entry + fmt::data_directory::kSize);
        if (!rva || !size) {
            return Status::kTruncated;
        }
        *into = {*rva, *size};
    }
    sectionTable_ = optional + optionalSize;
    if (sectionCount_ > kMaxSections) {
        return Status::kCorrupt;
    }
    if (sectionTable_ + uint64_t{sectionCount_} * fmt::section_header::kSize > bytes_.size()) {
        return Status::kTruncated;
    }
    namespace sec = fmt::section_header;
    static constexpr std::pair<uint32_t, uint32_t Section::*> kSectionFields[] = {
        {sec::kVirtualAddress, &Section::rva},
        {sec::kVirtualSize, &Section::virtualSize},
        {sec::kSizeOfRawData, &Section::rawSize},
        {sec::kPointerToRawData, &Section::rawOffset},
    };
    for (uint16_t i = 0; i < sectionCount_; ++i) {
        const uint64_t header = sectionTable_ + uint64_t{i} * sec::kSize;
        Section section;
        const auto* name = reinterpret_cast<const char*>(bytes_.data() + header + sec::kName);
        section.name = std::string_view(name, sec::kNameSize);
        section.name = section.name.substr(0, section.name.find('\0'));
        for (const auto& [at, field] : kSectionFields) {
            section.*field = Read32(header + at).value_or(0);  // inside the table, checked above
        }
        // A file cut short keeps its headers but loses the sections' data behind them.
        if (uint64_t{section.rawOffset} + section.rawSize > bytes_.size()) {
            return Status::kTruncated;
        }
        sections_.push_back(section);
    }
    IndexSections();
    return Status::kOk;
}

void Image::IndexSections() {
    // Each section serves the addresses of its mapped file bytes that no section before it in the
    // table serves (where sections overlap, the first one's bytes are read). The pieces' ends are
    // sections' ends, so there are at most twice as many pieces as sections.
    index_.clear();
    for (size_t i = 0; i < sections_.size(); ++i) {
        const uint64_t begin = sections_[i].rva;
        const uint64_t end = begin + sections_[i].MappedSize();
        std::vector<Piece> added;
        uint64_t cursor = begin;
        for (const Piece& piece : index_) {
            if (cursor >= end || piece.begin >= end) {
                break;
            }
            if (piece.end <= cursor) {
                continue;
            }
            if (piece.begin > cursor) {
                added.push_back({cursor, piece.begin, static_cast<uint16_t>(i)});
            }
            cursor = piece.end;
        }
        if (cursor < end) {
            added.push_back({cursor, end, static_cast<uint16_t>(i)});
        }
        index_.insert(index_.end(), added.begin(), added.end());
        std::sort(index_.begin(), index_.end(), [](const Piece& a, const Piece& b) { return a.begin < b.begin; });
    }
}

std::optional<std::span<const uint8_t>> Image::BytesAt(uint32_t rva, uint32_t length) const {
    const std::optional<Place> place = Locate(rva, length);
    if (!place) {
        return std::nullopt;
    }
    return bytes_.subspan(static_cast<size_t>(place->offset), length);
}

std::optional<uint32_t> Image::Uint32At(uint32_t rva) const {
    const std::optional<Place> place = Locate(rva, 4);
    return place ? Read32(place->offset) : std::nullopt;
}

std::optional<std::span<const uint8_t>> Image::SectionBytes(std::string_view name) const {
    for (const Section& section : sections_) {
        if (section.name == name && section.rawOffset < bytes_.size()) {
            const uint64_t size = std::min<uint64_t>(section.MappedSize(), bytes_.size() - section.rawOffset);
            return bytes_.subspan(section.rawOffset, static_cast<size_t>(size));
        }
    }
    return std::nullopt;
}

std::optional<Image::Place> Image::Locate(uint32_t rva, uint32_t length) const {
    // The last piece that begins at or before 'rva'.
    auto after = std::upper_bound(index_.begin(), index_.end(), uint64_t{rva},
                                  [](uint64_t address, const Piece& piece) { return address < piece.begin; });
    if (after == index_.begin() || std::prev(after)->end <= rva) {
        return std::nullopt;
    }
    const Section& section = sections_[std::prev(after)->section];
    const uint64_t within = uint64_t{rva} - section.rva;
    const uint64_t at = uint64_t{section.rawOffset} + within;
    if (at >= bytes_.size()) {
        return std::nullopt;  // the section's raw data lies past the end of the file
    }
    // What of the section is left from here, cut short where the file ends.
    const uint64_t left = std::min<uint64_t>(section.MappedSize() - within, bytes_.size() - at);
    if (left < length) {
        return std::nullopt;
    }
    return Place{at, left};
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
    const uint64_t limit = std::min<uint64_t>(place->available, kMaxNameLength);
    const auto* start = reinterpret_cast<const char*>(bytes_.data() + place->offset);
    const auto* end = static_cast<const char*>(std::memchr(start, 0, limit));
    if (end == nullptr) {
        Spend(limit);
        return std::nullopt;
    }
    const auto length = static_cast<size_t>(end - start);
    if (!Spend(length + 1)) {
        return std::nullopt;
    }
    return std::string_view(start, length);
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

Status Image::ReadExportTables(std::optional<ExportTables>& tables) const {
    namespace dir = fmt::export_directory;
    tables.reset();
    if (exports_.rva == 0) {
        return Status::kOk;
    }
    const std::optional<Place> directory = Locate(exports_.rva, dir::kSize);
    if (!directory) {
        return Status::kCorrupt;
    }
    auto field = [&](uint32_t offset) { return Read32(directory->offset + offset).value_or(0); };
    tables = ExportTables{directory->offset,         field(dir::kOrdinalBase),     field(dir::kNumberOfFunctions),
                          field(dir::kNumberOfNames), field(dir::kAddressOfFunctions), field(dir::kAddressOfNames),
                          field(dir::kAddressOfNameOrdinals)};
    return Status::kOk;
}

Status Image::ForEachExport(const std::function<bool(std::string_view)>& visit) const {
    return Walked(WalkExports([&](uint32_t, std::string_view name) { return visit(name); }));
}

Status Image::WalkExports(const std::function<bool(uint32_t, std::string_view)>& visit) const {
    namespace dir = fmt::export_directory;
    std::optional<ExportTables> tables;
    const Status status = ReadExportTables(tables);
    if (status != Status::kOk || !tables) {
        return status;
    }
    if (tables->nameCount > kMaxExportNames) {
        return Status::kCorrupt;
    }
    for (uint32_t i = 0; i < tables->nameCount; ++i) {
        if (!Spend(kEntryCost)) {
            return Status::kTooLarge;
        }
        const std::optional<Place> entry = Locate(tables->names + i * dir::kNameEntrySize, dir::kNameEntrySize);
        if (!entry) {
            return Status::kCorrupt;
        }
        const std::optional<std::string_view> name = StringAt(Read32(entry->offset).value_or(0));
        if (!name) {
            return Status::kCorrupt;
        }
        if (!visit(i, *name)) {
            break;
        }
    }
    return Status::kOk;
}

Resolved Image::Resolve(std::string_view name) const {
    namespace dir = fmt::export_directory;
    std::optional<uint32_t> found;
    Status status = WalkExports([&](uint32_t index, std::string_view candidate) {
        if (candidate == name) {
            found = index;
        }
        return !found;
    });
    std::optional<ExportTables> tables;
    if (status == Status::kOk) {
        status = ReadExportTables(tables);
    }
    status = Walked(status);
    if (status != Status::kOk || !found || !tables) {
        return {status, std::nullopt};
    }
    const std::optional<Place> entry =
        Locate(tables->ordinals + *found * dir::kOrdinalEntrySize, dir::kOrdinalEntrySize);
    if (!entry) {
        return {Walked(Status::kCorrupt), std::nullopt};
    }
    ExportTarget target;
    target.name = name;
    target.nameIndex = found;
    target.index = Read16(entry->offset).value_or(0);
    if (const Status read = Walked(ReadTarget(*tables, target)); read != Status::kOk) {
        return {read, std::nullopt};
    }
    return {Status::kOk, target};
}

Status Image::ForEachExportAddress(const std::function<bool(const ExportAddress&)>& visit) const {
    namespace dir = fmt::export_directory;
    std::optional<ExportTables> tables;
    const Status read = ReadExportTables(tables);
    if (read != Status::kOk || !tables) {
        return Walked(read);
    }
    Status found = Status::kOk;
    const Status walked = WalkExports([&](uint32_t index, std::string_view name) {
        const std::optional<Place> entry =
            Locate(tables->ordinals + index * dir::kOrdinalEntrySize, dir::kOrdinalEntrySize);
        ExportTarget target;
        target.index = entry ? Read16(entry->offset).value_or(0) : 0;
        if (!entry || ReadTarget(*tables, target) != Status::kOk || target.fault == ExportFault::kOrdinalOutOfRange) {
            found = Status::kCorrupt;
            return false;
        }
        return visit({name, target.rva, target.forwarderText.has_value()});
    });
    return Walked(walked != Status::kOk ? walked : found);
}

Resolved Image::ResolveOrdinal(uint32_t ordinal) const {
    std::optional<ExportTables> tables;
    if (const Status read = Walked(ReadExportTables(tables)); read != Status::kOk || !tables) {
        return {read, std::nullopt};
    }
    ExportTarget target;
    // An ordinal below the base wraps to an index past any table.
    target.index = ordinal - tables->base;
    if (const Status read = Walked(ReadTarget(*tables, target)); read != Status::kOk) {
        return {read, std::nullopt};
    }
    return {Status::kOk, target};
}

Status Image::ReadTarget(const ExportTables& tables, ExportTarget& target) const {
    namespace dir = fmt::export_directory;
    if (!Spend(kEntryCost + sections_.size())) {
        return Status::kTooLarge;
    }
    target.ordinal = target.index + tables.base;
    target.addressCount = tables.addressCount;
    if (target.index >= tables.addressCount) {
        target.fault = ExportFault::kOrdinalOutOfRange;
        return Status::kOk;
    }
    const std::optional<Place> entry =
        Locate(tables.addresses + target.index * dir::kAddressEntrySize, dir::kAddressEntrySize);
    if (!entry) {
        return Status::kCorrupt;  // the address table itself lies outside the sections
    }
    target.rva = Read32(entry->offset).value_or(0);
    if (target.rva == 0) {
        target.fault = ExportFault::kAddressZero;
        return Status::kOk;
    }
    // An address inside the export directory is a forwarder string, not code.
    if (target.rva >= exports_.rva && uint64_t{target.rva} < uint64_t{exports_.rva} + exports_.size) {
        target.fault = ExportFault::kMalformedForwarder;
        const std::optional<std::string_view> text = StringAt(target.rva);
        if (fault_ == Status::kTooLarge) {
            return Status::kTooLarge;
        }
        if (!text) {
            return Status::kOk;
        }
        target.forwarderText = text;
        Forwarder forwarder;
        forwarder.text = *text;
        const size_t dot = text->rfind('.');
        if (dot == std::string_view::npos || dot == 0 || dot + 1 == text->size()) {
            return Status::kOk;
        }
        forwarder.dll = text->substr(0, dot);
        const std::string_view function = text->substr(dot + 1);
        if (function[0] == '#') {
            // "DLL.#ordinal": a decimal ordinal of 16 bits.
            const std::string_view digits = function.substr(1);
            uint32_t value = 0;
            if (digits.empty() || digits.size() > 5) {
                return Status::kOk;
            }
            for (const char digit : digits) {
                if (digit < '0' || digit > '9') {
                    return Status::kOk;
                }
                value = value * 10 + static_cast<uint32_t>(digit - '0');
            }
            if (value > 0xFFFF) {
                return Status::kOk;
            }
            forwarder.ordinal = static_cast<uint16_t>(value);
        } else {
            forwarder.name = function;
        }
        target.forwarder = forwarder;
        target.fault = ExportFault::kNone;
        return Status::kOk;
    }
    if (!InsideSection(target.rva)) {
        target.fault = ExportFault::kAddressOutsideSections;
    }
    return Status::kOk;
}

std::optional<NamesOutOfOrder> Image::UnsortedExportNames() const {
    std::optional<NamesOutOfOrder> unsorted;
    std::string_view previous;
    // string_view compares bytes as unsigned char, as strcmp does.
    const Status status = WalkExports([&](uint32_t index, std::string_view name) {
        if (index > 0 && name < previous) {
            unsorted = NamesOutOfOrder{index - 1, previous, name};
            return false;
        }
        previous = name;
        return true;
    });
    if (Walked(status) != Status::kOk) {
        return std::nullopt;
    }
    return unsorted;
}

bool Image::InsideSection(uint32_t rva) const {
    return std::any_of(sections_.begin(), sections_.end(), [&](const Section& section) {
        return rva >= section.rva && uint64_t{rva} - section.rva < section.VirtualExtent();
    });
}

std::optional<std::string_view> Image::ExportedModuleName() const {
    std::optional<ExportTables> tables;
    if (ReadExportTables(tables) != Status::kOk || !tables) {
        return std::nullopt;
    }
    return StringAt(Read32(tables->directory + fmt::export_directory::kName).value_or(0));
}

namespace {

std::string Hex(uint32_t value) {
    if (value == 0) {
        return "0";
    }
    return HexText(value);
}

// A string from the file as a message can show it: printable ASCII, other bytes as \xNN.
std::string Shown(std::string_view text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\') {
            shown += c;
        } else {
            shown += "\\x";
            shown += kDigits[byte >> 4];
            shown += kDigits[byte & 0xF];
        }
    }
    return shown;
}

}  // namespace

namespace {

constexpr uint32_t kPageSize = 0x1000;  // x86
constexpr uint32_t kMinFileAlignment = 0x200;
constexpr uint32_t kMaxFileAlignment = 0x10000;

bool PowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

uint32_t Clamped(uint64_t value) { return static_cast<uint32_t>(std::min<uint64_t>(value, 0xFFFFFFFFu)); }

// What the loader's checks look at: the header fields, and the sections that take addresses.
struct LoaderView {
    struct Placed {
        std::string named;  // "section 2 (.data)"
        uint32_t rva;
        uint64_t end;        // rva + its size in memory
        uint64_t mappedEnd;  // rounded up to whole SectionAlignment units, as it is mapped
    };
    uint32_t sizeOfImage;
    uint32_t sizeOfHeaders;
    uint64_t fileSize;
    uint32_t sectionAlignment;
    uint32_t fileAlignment;
    bool sectionPower;
    bool filePower;
    std::vector<Placed> placed;  // by address (and table order where they share one)
    uint64_t sectionsEnd;
};

using Texts = std::vector<std::string>;

// One rule of the loader's each: the faults it finds, in the order a message lists them.
Texts SizeOfImageCoversTheSections(const LoaderView& v) {
    if (v.sizeOfImage >= v.sectionsEnd) {
        return {};
    }
    return {"SizeOfImage " + Hex(v.sizeOfImage) + " is smaller than its sections, which end at " +
            Hex(Clamped(v.sectionsEnd))};
}

Texts SizeOfHeadersFits(const LoaderView& v) {
    Texts faults;
    if (v.sizeOfHeaders > v.fileSize) {
        faults.push_back("SizeOfHeaders " + Hex(v.sizeOfHeaders) + " runs past the end of the file (" +
                         Hex(static_cast<uint32_t>(v.fileSize)) + " bytes)");
    }
    // Against a SizeOfImage that covers the sections (one that does not is the fault already).
    if (v.sizeOfImage >= v.sectionsEnd && v.sizeOfHeaders > v.sizeOfImage) {
        faults.push_back("SizeOfHeaders " + Hex(v.sizeOfHeaders) + " is larger than SizeOfImage " + Hex(v.sizeOfImage));
    }
    if (!v.placed.empty() && v.sizeOfHeaders > v.placed.front().rva) {
        faults.push_back("SizeOfHeaders " + Hex(v.sizeOfHeaders) + " reaches into " + v.placed.front().named + " at " +
                         Hex(v.placed.front().rva));
    }
    return faults;
}

Texts SectionAlignmentIsSound(const LoaderView& v) {
    if (!v.sectionPower) {
        return {"SectionAlignment " + Hex(v.sectionAlignment) + " is not a power of two"};
    }
    if (v.filePower && v.sectionAlignment >= kPageSize && v.sectionAlignment < v.fileAlignment) {
        return {"SectionAlignment " + Hex(v.sectionAlignment) + " is smaller than FileAlignment " + Hex(v.fileAlignment)};
    }
    return {};
}

Texts FileAlignmentIsSound(const LoaderView& v) {
    if (!v.filePower) {
        return {"FileAlignment " + Hex(v.fileAlignment) + " is not a power of two"};
    }
    if (v.sectionPower && v.sectionAlignment < kPageSize) {
        if (v.fileAlignment == v.sectionAlignment) {
            return {};
        }
        return {"SectionAlignment " + Hex(v.sectionAlignment) + " is below a page (" + Hex(kPageSize) +
                "), so FileAlignment must equal it, not " + Hex(v.fileAlignment)};
    }
    if (v.fileAlignment < kMinFileAlignment || v.fileAlignment > kMaxFileAlignment) {
        return {"FileAlignment " + Hex(v.fileAlignment) + " is not from " + Hex(kMinFileAlignment) + " to " +
                Hex(kMaxFileAlignment)};
    }
    return {};
}

Texts SectionsOnTheirBoundaries(const LoaderView& v) {
    Texts faults;
    for (const LoaderView::Placed& section : v.placed) {
        if (v.sectionPower && section.rva % v.sectionAlignment != 0) {
            faults.push_back(section.named + " at " + Hex(section.rva) + " is not on a SectionAlignment boundary (" +
                             Hex(v.sectionAlignment) + ")");
        }
    }
    return faults;
}

// Given once, for the first pair in address order, with how many more sections overlap another.
Texts SectionsApart(const LoaderView& v) {
    std::optional<std::string> first;
    size_t overlapping = 0;
    // The section reaching furthest among those before the one looked at, in address order.
    size_t reaching = 0;
    for (size_t i = 1; i < v.placed.size(); ++i) {
        const LoaderView::Placed& section = v.placed[i];
        const LoaderView::Placed& before = v.placed[reaching];
        if (section.rva < before.mappedEnd) {
            ++overlapping;
            if (!first) {
                first = section.named + " at " + Hex(section.rva) + " overlaps " + before.named + ", which takes " +
                        Hex(before.rva) + " to " + Hex(Clamped(before.mappedEnd));
            }
        }
        if (section.mappedEnd > before.mappedEnd) {
            reaching = i;
        }
    }
    if (!first) {
        return {};
    }
    return {*first + (overlapping > 1 ? "; " + std::to_string(overlapping - 1) + " more sections overlap another"
                                      : std::string())};
}

// The rules in the order of LoaderCheck, which is the order LoaderFaults gives them in.
struct LoaderRule {
    LoaderCheck check;
    Texts (*faults)(const LoaderView&);
};
constexpr LoaderRule kLoaderRules[] = {
    {LoaderCheck::kSizeOfImage, SizeOfImageCoversTheSections},
    {LoaderCheck::kSizeOfHeaders, SizeOfHeadersFits},
    {LoaderCheck::kSectionAlignment, SectionAlignmentIsSound},
    {LoaderCheck::kFileAlignment, FileAlignmentIsSound},
    {LoaderCheck::kSectionPlacement, SectionsOnTheirBoundaries},
    {LoaderCheck::kSectionOverlap, SectionsApart},
};
constexpr bool InCheckOrder() {
    for (size_t i = 1; i < std::size(kLoaderRules); ++i) {
        if (!(kLoaderRules[i - 1].check < kLoaderRules[i].check)) {
            return false;
        }
    }
    return true;
}
static_assert(InCheckOrder(), "the rules give their faults in the order of LoaderCheck");

}  // namespace

std::vector<LoaderFault> Image::LoaderFaults() const {
    LoaderView view{.sizeOfImage = sizeOfImage_,
                    .sizeOfHeaders = sizeOfHeaders_,
                    .fileSize = bytes_.size(),
                    .sectionAlignment = sectionAlignment_,
                    .fileAlignment = fileAlignment_,
                    .sectionPower = PowerOfTwo(sectionAlignment_),
                    .filePower = PowerOfTwo(fileAlignment_),
                    .placed = {},
                    .sectionsEnd = 0};
    std::vector<size_t> placed;
    for (size_t i = 0; i < sections_.size(); ++i) {
        if (sections_[i].VirtualExtent() != 0) {
            placed.push_back(i);
        }
    }
    std::stable_sort(placed.begin(), placed.end(),
                     [&](size_t a, size_t b) { return sections_[a].rva < sections_[b].rva; });
    for (const size_t index : placed) {
        const Section& section = sections_[index];
        const uint64_t size = section.VirtualExtent();
        // In memory each section takes whole SectionAlignment units.
        const uint64_t mapped =
            view.sectionPower ? (size + view.sectionAlignment - 1) / view.sectionAlignment * view.sectionAlignment : size;
        view.placed.push_back({"section " + std::to_string(index + 1) + " (" + Shown(section.name) + ")", section.rva,
                               uint64_t{section.rva} + size, uint64_t{section.rva} + mapped});
        view.sectionsEnd = std::max(view.sectionsEnd, view.placed.back().end);
    }
    std::vector<LoaderFault> faults;
    for (const LoaderRule& rule : kLoaderRules) {
        for (std::string& text : rule.faults(view)) {
            faults.push_back({rule.check, std::move(text)});
        }
    }
    return faults;
}

std::string Forwarder::DllFile() const {
    std::string file(dll);
    if (file.find('.') == std::string::npos) {
        file += ".dll";
    }
    return file;
}


std::string NamesOutOfOrder::Text() const {
    return "the export names are not sorted: \"" + Shown(first) + "\" (name " + std::to_string(index + 1) +
           ") comes before \"" + Shown(second) + "\", so the loader's binary search can miss names";
}

std::string ExportTarget::FaultText() const {
    switch (fault) {
    case ExportFault::kNone: return {};
    case ExportFault::kOrdinalOutOfRange:
        return "its ordinal " + std::to_string(ordinal) + " (index " + std::to_string(index) + ") is past the " +
               std::to_string(addressCount) + " entries of the export address table";
    case ExportFault::kAddressZero: return "its address in the export address table is 0";
    case ExportFault::kAddressOutsideSections: return "its address " + Hex(rva) + " lies in no section of the image";
    case ExportFault::kMalformedForwarder:
        return "its address " + Hex(rva) + " is in the export directory, so it is forwarded, but " +
               (forwarderText ? "\"" + Shown(*forwarderText) + "\" is no \"DLL.name\" or \"DLL.#ordinal\""
                              : std::string("no forwarder string there ends inside its section"));
    }
    return {};
}

}  // namespace hst::pe
