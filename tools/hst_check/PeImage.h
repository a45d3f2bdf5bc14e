// A reader of 32-bit x86 PE images (DLLs and programs) from their file bytes: the module name, the
// import table and the export table. Every offset and size read from the file is checked against
// the file before it is used, so truncated or corrupt files give a status, never a read outside the
// buffer. It maps nothing and runs no code of the image. No C or C++ library is used, so the same
// reader serves the Windows tool, the native one and the fuzzer.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum class PeStatus {
    kOk,
    kNotPe,      // no MZ/PE signatures: not an image at all
    kTruncated,  // a header or table ends past the end of the file
    kCorrupt,    // a table points nowhere, or a name has no end
    kNot32Bit,   // a PE image, but not a 32-bit x86 one (for example a 64-bit DLL)
    kTooLarge,   // the tables ask for more reading than the image's budget allows
};

const char* PeStatusText(PeStatus status);

class PeImage {
public:
    // Reads the headers. The bytes must outlive the image.
    PeStatus Open(const uint8_t* data, size_t size);

    // The machine field of the file header, after Open (0x14C for x86, 0x8664 for x64).
    uint16_t Machine() const { return machine_; }

    // Visitors return false to stop. Names point into the file's bytes.
    // For an import by ordinal, name is null.
    // Every walk draws on one budget for the whole image, counted in entries and name bytes read:
    // each table's own limits are generous, and several walks over tables that share their
    // entries would otherwise multiply them into hours. Past it every walk gives kTooLarge.
    typedef bool (*ImportVisitor)(void* context, const char* dll, const char* name, uint16_t ordinal);
    typedef bool (*ExportVisitor)(void* context, const char* name);
    PeStatus ForEachImport(ImportVisitor visit, void* context) const;
    PeStatus ForEachExport(ExportVisitor visit, void* context) const;

    // The module's own name as its export directory records it, or null when it has none.
    const char* ExportedModuleName() const;

    // The first status other than kOk that any walk gave since Open, or kOk: a caller that only
    // asks whether a name is there still learns, before it judges, that the answer was cut short.
    PeStatus Fault() const { return fault_; }

private:
    struct Directory {
        uint32_t rva;
        uint32_t size;
    };

    bool Read16(uint64_t offset, uint16_t* value) const;
    bool Read32(uint64_t offset, uint32_t* value) const;
    // The file offset of 'length' bytes at 'rva', all inside one section's raw data and the file;
    // 'available' (when asked for) gets how many bytes of the section follow from there.
    bool FileOffset(uint32_t rva, uint32_t length, uint64_t* offset, uint64_t* available = nullptr) const;
    // The zero-terminated string at 'rva', or null when it does not end inside its section.
    const char* StringAt(uint32_t rva) const;
    // Draws 'units' from the budget; false, and the fault kTooLarge, once it is spent.
    bool Spend(uint64_t units) const;
    PeStatus WalkImports(ImportVisitor visit, void* context) const;
    PeStatus WalkExports(ExportVisitor visit, void* context) const;
    PeStatus Walked(PeStatus status) const;

    const uint8_t* data_ = nullptr;
    uint64_t size_ = 0;
    uint16_t machine_ = 0;
    uint64_t sectionTable_ = 0;
    uint16_t sectionCount_ = 0;
    Directory exports_ = {0, 0};
    Directory imports_ = {0, 0};
    mutable uint64_t spent_ = 0;
    mutable PeStatus fault_ = PeStatus::kOk;
};
