// Small 32-bit PE images made in memory: one section holding a few bytes of code, an export
// directory and an import table, laid out as a linker lays them out (the name table sorted, the
// headers' sizes and alignments what the loader accepts). The tests damage them field by field;
// the fuzzer starts from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct PeFixture {
    uint16_t machine = 0x14C;  // x86
    uint16_t magic = 0x10B;    // PE32
    std::string moduleName = "Velkor.dll";
    // In ordinal order (the first has the ordinal base, 1); the name table lists them sorted.
    std::vector<std::string> exports;
    // Exports whose address is a forwarder string ("DLL.name") in the export directory.
    std::map<std::string, std::string> forwarders;
    // Exports whose address is a table of absolute addresses (ImageBase + RVA) after the code, as
    // a virtual table is: each slot the address of the export it names, or of a code byte no
    // export has where it names none. With tables, every other export has a code byte of its own.
    std::map<std::string, std::vector<std::string>> tables;
    std::vector<std::pair<std::string, std::vector<std::string>>> imports;  // DLL, names
    // Tiny sections ahead of the tables' one in the section table (and in addresses), as a file
    // made to slow down a reader that scans the section headers for every look-up would have.
    uint16_t leadingSections = 0;

    static constexpr uint32_t kSectionAlignment = 0x1000;
    static constexpr uint32_t kFileAlignment = 0x200;
    static constexpr uint32_t kCodeSize = 16;  // at the section's start: what exports point at
    static constexpr uint32_t kImageBase = 0x10000000u;

    // Where the parts lie in the built file (file offsets), for tests that damage them.
    struct Layout {
        size_t fileHeader;
        size_t optionalHeader;
        size_t sectionTable;       // the first section header
        size_t sectionHeader;      // the tables' section's header
        size_t sectionData;        // the tables' section's raw data, at RVA sectionRva
        uint32_t sectionRva;
        size_t exportDirectory;
        size_t exportAddresses;    // the export address table
        size_t exportNames;        // the name pointer table
        size_t exportOrdinals;     // the name ordinal table
        size_t importDescriptors;
        size_t firstImportName;    // the first hint/name entry's name

        uint32_t Rva(size_t offset) const { return sectionRva + static_cast<uint32_t>(offset - sectionData); }
        size_t Offset(uint32_t rva) const { return sectionData + (rva - sectionRva); }
    };

    std::vector<uint8_t> Build(Layout* layout = nullptr) const;
};

// Little-endian fields of a file being built or damaged.
void Put16(std::vector<uint8_t>& bytes, size_t at, uint16_t value);
void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value);
uint16_t Get16(const std::vector<uint8_t>& bytes, size_t at);
uint32_t Get32(const std::vector<uint8_t>& bytes, size_t at);
// Where a linked image's optional header and its data directory 'index' lie, from its DOS header.
size_t OptionalHeaderAt(const std::vector<uint8_t>& image);
size_t DataDirectoryAt(const std::vector<uint8_t>& image, uint32_t index);
void PutDirectory(std::vector<uint8_t>& image, uint32_t index, uint32_t rva, uint32_t size);

// The fixture the tests and the fuzzer share: a core library's exports and a module's imports.
PeFixture SampleEngineLibrary();
PeFixture SampleModule();

// A file built to stall a reader whose limits hold per table: 'descriptors' import descriptors
// that share one array of 'thunks' thunks, each naming the same name of 'nameLength' characters.
std::vector<uint8_t> SharedThunksImage(uint32_t descriptors, uint32_t thunks, uint32_t nameLength);
// Points the import directory of a linked image outside every section, as a damaged file would.
void PointImportsOutside(std::vector<uint8_t>& image);

// Files built to make a reader that scans every section header for each look-up slow, each of
// them under a megabyte: 95 tiny sections ahead of the tables' in the section table, then tables
// of 'exports' export names and one imported DLL's 'imports' names ...
std::vector<uint8_t> LeadingSectionsImage(uint32_t exports, uint32_t imports);
// ... and 'descriptors' imported DLLs of 'names' names each.
std::vector<uint8_t> ManyDescriptorsImage(uint32_t descriptors, uint32_t names);
