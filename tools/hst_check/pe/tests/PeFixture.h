// Small 32-bit PE images made in memory: one section holding an export directory and an import
// table, laid out as a linker lays them out. The tests corrupt them field by field; the fuzzer
// starts from them.
#pragma once

#include <cstddef>
#include <cstdint>

#include <string>
#include <utility>
#include <vector>

struct PeFixture {
    uint16_t machine = 0x14C;  // x86
    uint16_t magic = 0x10B;    // PE32
    std::string moduleName = "Velkor.dll";
    std::vector<std::string> exports;
    std::vector<std::pair<std::string, std::vector<std::string>>> imports;  // DLL, names

    // Where the parts lie in the built file, for tests that corrupt them.
    struct Layout {
        size_t fileHeader;
        size_t sectionHeader;
        size_t sectionData;       // file offset of the section, whose RVA is kSectionRva
        size_t exportDirectory;
        size_t importDescriptors;
        size_t firstImportName;   // the first hint/name entry's name
    };
    static constexpr uint32_t kSectionRva = 0x1000;

    std::vector<uint8_t> Build(Layout* layout = nullptr) const;
};

// Little-endian fields of a file being built or damaged.
void Put16(std::vector<uint8_t>& bytes, size_t at, uint16_t value);
void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value);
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
