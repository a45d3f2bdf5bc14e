// A reader of 32-bit x86 PE images (DLLs and programs) from their file bytes: the module name, the
// import table and the export table. Every offset and size read from the file is checked against
// the file before it is used, so truncated or corrupt files give a status, never a read outside the
// bytes. It maps nothing and runs no code of the image.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

namespace hst::pe {

enum class Status {
    kOk,
    kNotPe,      // no MZ/PE signatures: not an image at all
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

// A named export and the RVA its address table entry holds: code or data in the image, or, for a
// forwarder, the forwarding text ("Other.Name") inside the export directory.
struct ExportAddress {
    std::string_view name;
    uint32_t rva = 0;
    bool forwarded = false;
};

class Image {
public:
    // Reads the headers. The bytes must outlive the image.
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
    // The named exports with their addresses, through the ordinal table; an ordinal beyond the
    // address table is kCorrupt.
    Status ForEachExportAddress(const std::function<bool(const ExportAddress&)>& visit) const;

    // The module's own name as its export directory records it; nothing when it has none or the
    // name cannot be read.
    std::optional<std::string_view> ExportedModuleName() const;

    // The first status other than kOk that any walk gave since Open, or kOk: a caller that only
    // asks whether a name is there still learns, before it judges, that the answer was cut short.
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

    std::optional<uint16_t> Read16(uint64_t offset) const;
    std::optional<uint32_t> Read32(uint64_t offset) const;
    // 'length' bytes at 'rva', all inside one section's raw data and the file.
    std::optional<Place> Locate(uint32_t rva, uint32_t length) const;
    // The zero-terminated string at 'rva', when it ends inside its section.
    std::optional<std::string_view> StringAt(uint32_t rva) const;
    // Draws 'units' from the budget; false, and the fault kTooLarge, once it is spent.
    bool Spend(uint64_t units) const;
    Status WalkImports(const std::function<bool(const Import&)>& visit) const;
    Status WalkExports(const std::function<bool(std::string_view)>& visit) const;
    Status Walked(Status status) const;

    std::span<const uint8_t> bytes_;
    uint16_t machine_ = 0;
    uint64_t sectionTable_ = 0;
    uint16_t sectionCount_ = 0;
    Directory exports_;
    Directory imports_;
    mutable uint64_t spent_ = 0;
    mutable Status fault_ = Status::kOk;
};

}  // namespace hst::pe
