// A reader of 32-bit x86 PE images (DLLs and programs) from their file bytes: the module name, the
// import table and the export table. Every offset and size read from the file is checked against
// the file before it is used, so truncated or corrupt files give a status, never a read outside the
// bytes. It maps nothing and runs no code of the image.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hst::pe {

enum class Status {
    kOk,
    kNotPe,      // no MZ signature, or no PE signature where the MZ header places it
    kTruncated,  // a header or table ends past the end of the file
    kCorrupt,    // a table points nowhere, or a name has no end
    kNot32Bit,   // a PE image, but not a 32-bit x86 one (for example a 64-bit DLL)
    kTooLarge,   // the tables ask for more reading than the image's budget allows
};

// What a status says about the file, to follow "is": "a truncated PE image (...)".
std::string_view StatusText(Status status);

// One entry of the import table. Names point into the file's bytes, and in the file each is followed
// by its terminating zero, so name.data() may be given where a C string is wanted.
struct Import {
    std::string_view dll;
    std::string_view name;  // empty for an import by ordinal (a named import is never empty)
    uint16_t ordinal = 0;   // for an import by ordinal
    bool ByOrdinal() const { return name.empty(); }
};

// Why an exported name does not lead the loader to code or data it can bind.
enum class ExportFault {
    kNone,
    kOrdinalOutOfRange,       // the name's ordinal is no index into the export address table
    kAddressZero,             // its entry in the export address table is 0
    kAddressOutsideSections,  // its address lies in no section of the image
    kMalformedForwarder,      // its address is in the export directory, but holds no "DLL.name"
};

// An export forwarded to another DLL: its address is a string "DLL.name" or "DLL.#ordinal" inside
// the export directory, which the loader resolves in that DLL.
struct Forwarder {
    std::string_view text;  // the whole string
    std::string_view dll;   // up to its last '.'
    std::string_view name;  // after it; empty for a forwarder by ordinal
    uint16_t ordinal = 0;   // for "DLL.#ordinal"; an ordinal as Image::ResolveOrdinal takes it
    bool ByOrdinal() const { return name.empty(); }
    // The file the loader looks for: the DLL's name, with ".dll" where it has no extension.
    std::string DllFile() const;
};

// What an export resolves to, as the loader would find it.
struct ExportTarget {
    std::string_view name;             // empty when looked up by ordinal
    std::optional<uint32_t> nameIndex; // in the name pointer table, when looked up by name
    uint32_t index = 0;                // into the export address table (the name ordinal table's entry)
    uint32_t ordinal = 0;              // index + the ordinal base: the ordinal a .def file or a dump shows
    uint32_t addressCount = 0;         // the export address table's entries (NumberOfFunctions)
    uint32_t rva = 0;                  // the address table's entry, where index is in range
    std::optional<Forwarder> forwarder;        // a well-formed forwarder
    std::optional<std::string_view> forwarderText;  // the string at a forwarder's address, well-formed or not
    ExportFault fault = ExportFault::kNone;
    // What is wrong, for a message about the export ("its ordinal 65536 (index 65535) is past the 36
    // entries of the export address table"); empty for kNone.
    std::string FaultText() const;
};

// What a look-up of an export gives, in one value: the target when the image exports it; kOk and
// no target when it does not ("not there"); the status of the tables, and no target, when they
// could not be read far enough to tell ("could not be read").
struct Resolved {
    Status status = Status::kOk;
    std::optional<ExportTarget> target;
    bool Found() const { return target.has_value(); }
    bool NotExported() const { return status == Status::kOk && !target; }
};

// Two neighbours in the export name table that are out of the order the loader's binary search
// needs (ascending by the names' bytes, as strcmp orders them): it may then miss a name that is
// there.
struct NamesOutOfOrder {
    uint32_t index = 0;       // the first one's index in the name table
    std::string_view first;   // at index
    std::string_view second;  // at index + 1, which sorts before it
    std::string Text() const;
};

// A header field that makes the Windows loader refuse the image, with its numbers for a message
// ("SizeOfImage 0 is smaller than its sections, which end at 0x6000").
enum class LoaderCheck {
    kSizeOfImage,       // smaller than the sections' end
    kSizeOfHeaders,     // past the file's end, past SizeOfImage, or into the first section
    kSectionAlignment,  // not a power of two, or smaller than FileAlignment
    kFileAlignment,     // not a power of two; not 512 to 64K, or not SectionAlignment below a page
    kSectionPlacement,  // a section's address not on a SectionAlignment boundary
    kSectionOverlap,    // sections that share addresses
};
struct LoaderFault {
    LoaderCheck check;
    std::string text;
};

// A named export and the RVA its address table entry holds: code or data in the image, or, for a
// forwarder, the forwarding text ("Other.Name") inside the export directory.
struct ExportAddress {
    std::string_view name;
    uint32_t rva = 0;
    bool forwarded = false;
};

class Image {
public:
    // Reads the headers and indexes the sections. The bytes must outlive the image. Everything
    // below reads what Open found; after a status other than kOk the image holds no tables.
    Status Open(std::span<const uint8_t> bytes);

    // The machine field of the file header, after Open (0x14C for x86, 0x8664 for x64).
    uint16_t Machine() const { return machine_; }

    // Visitors return false to stop. Names point into the file's bytes, each followed there by its
    // terminating zero. Every walk draws on one budget for the whole image, counted in entries and
    // name bytes read: each table's own limits are generous, and several walks over tables that
    // share their entries would otherwise multiply them into hours. Past it every walk gives
    // kTooLarge.
    Status ForEachImport(const std::function<bool(const Import&)>& visit) const;
    Status ForEachExport(const std::function<bool(std::string_view name)>& visit) const;

    // The module's own name as its export directory records it; nothing when it has none or the
    // name cannot be read.
    std::optional<std::string_view> ExportedModuleName() const;

    // What 'name' resolves to: its first entry in the name table (the table read in order, so a
    // name is found wherever it lies; whether the loader's binary search finds it too is the
    // names' order's question), its ordinal, and the address or the forwarder that ordinal has in
    // the export address table; or that the image does not export it, or why its export tables
    // could not be read. A forwarder's DLL and name are given so that the caller can resolve them
    // in that DLL the same way.
    Resolved Resolve(std::string_view name) const;
    // The same for an ordinal (the ordinal base included, as "DLL.#ordinal" and an import by
    // ordinal give it); an ordinal outside the table is kOrdinalOutOfRange. Not exported when the
    // image has no export directory.
    Resolved ResolveOrdinal(uint32_t ordinal) const;

    // The first pair of export names out of order; nothing when they are sorted, or when the
    // name table could not be read (Fault() then says why). Equal neighbours are in order.
    std::optional<NamesOutOfOrder> UnsortedExportNames() const;

    // The header fields the loader checks before it maps the image, after Open gave kOk: every
    // one it would refuse, in the order of the enum (an overlap is given once, for the first pair
    // in address order, with how many more sections overlap another). Empty for an image the
    // loader accepts as far as its headers go. Reads only what Open read.
    std::vector<LoaderFault> LoaderFaults() const;

    // Each exported name with its address, in name table order: for telling which function an
    // address lies in. An entry whose ordinal lies past the address table makes the walk kCorrupt.
    Status ForEachExportAddress(const std::function<bool(const ExportAddress&)>& visit) const;

    // The optional header's ImageBase: where the linker placed the image, so that an absolute
    // address in its data (a virtual table's slot) less this is an RVA.
    uint32_t ImageBase() const { return imageBase_; }
    // 'length' bytes of the image at 'rva', when they all lie in one section's raw data.
    std::optional<std::span<const uint8_t>> BytesAt(uint32_t rva, uint32_t length) const;
    // The little-endian 32-bit value at 'rva' (a virtual table's slot), under the same condition.
    std::optional<uint32_t> Uint32At(uint32_t rva) const;
    // The raw data of the section of that name (".text"), as the loader maps it; nothing when
    // the image has none.
    std::optional<std::span<const uint8_t>> SectionBytes(std::string_view name) const;

    // The first status other than kOk that any walk or look-up gave since Open, or kOk: for a
    // caller that judges a whole image after several walks. A single look-up's own answer is in
    // its Resolved.
    Status Fault() const { return fault_; }

private:
    struct Directory {
        uint32_t rva = 0;
        uint32_t size = 0;
    };
    // Where an RVA's bytes lie in the file, and how many bytes of its section follow from there.
    struct Place {
        uint64_t offset;
        uint64_t available;
    };
    // A section header's fields, as read at Open.
    struct Section {
        std::string_view name;  // up to 8 bytes, without the zeros that pad it
        uint32_t rva = 0;
        uint32_t virtualSize = 0;
        uint32_t rawSize = 0;
        uint32_t rawOffset = 0;
        // The bytes the loader maps from the file: the raw data, but no more than the section's
        // size in memory (0 there means the raw data's size, as old linkers wrote it).
        uint32_t MappedSize() const { return virtualSize != 0 && virtualSize < rawSize ? virtualSize : rawSize; }
        // The addresses the section takes in memory (0 there means the raw data's size).
        uint32_t VirtualExtent() const { return virtualSize != 0 ? virtualSize : rawSize; }
    };
    // Addresses [begin, end) whose bytes come from sections_[section].
    struct Piece {
        uint64_t begin;
        uint64_t end;
        uint16_t section;
    };

    // Open's work on bytes_.
    Status ReadHeaders();
    // Makes index_ from sections_: the look-up of an RVA is then a binary search, however many
    // sections there are.
    void IndexSections();
    std::optional<uint16_t> Read16(uint64_t offset) const;
    std::optional<uint32_t> Read32(uint64_t offset) const;
    // 'length' bytes at 'rva', all inside one section's raw data and the file.
    std::optional<Place> Locate(uint32_t rva, uint32_t length) const;
    // The zero-terminated string at 'rva', when it ends inside its section.
    std::optional<std::string_view> StringAt(uint32_t rva) const;
    // Draws 'units' from the budget; false, and the fault kTooLarge, once it is spent.
    bool Spend(uint64_t units) const;
    Status WalkImports(const std::function<bool(const Import&)>& visit) const;
    // The export directory's fields that the walks and look-ups use.
    struct ExportTables {
        uint64_t directory;  // its file offset
        uint32_t base;
        uint32_t addressCount;
        uint32_t nameCount;
        uint32_t addresses;
        uint32_t names;
        uint32_t ordinals;
    };
    // kOk with the tables, or the status of an export directory that cannot be read; nothing when
    // the image has none.
    Status ReadExportTables(std::optional<ExportTables>& tables) const;
    // Visits each name with its index in the name table.
    Status WalkExports(const std::function<bool(uint32_t index, std::string_view)>& visit) const;
    // Fills in target's address (or forwarder and its fault) from target.index.
    Status ReadTarget(const ExportTables& tables, ExportTarget& target) const;
    bool InsideSection(uint32_t rva) const;
    Status Walked(Status status) const;

    std::span<const uint8_t> bytes_;
    uint16_t machine_ = 0;
    // The optional header's fields that the loader checks.
    uint32_t sectionAlignment_ = 0;
    uint32_t fileAlignment_ = 0;
    uint32_t sizeOfImage_ = 0;
    uint32_t sizeOfHeaders_ = 0;
    uint32_t imageBase_ = 0;
    uint64_t sectionTable_ = 0;
    uint16_t sectionCount_ = 0;
    std::vector<Section> sections_;  // in the table's order
    std::vector<Piece> index_;       // sorted by address, not overlapping
    Directory exports_;
    Directory imports_;
    mutable uint64_t spent_ = 0;
    mutable Status fault_ = Status::kOk;
};

}  // namespace hst::pe
