#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "PeFixture.h"
#include "PeFormat.h"
#include "PeImage.h"

namespace hst::pe {
// Statuses shown by their text in failures.
void PrintTo(Status status, std::ostream* out) { *out << StatusText(status); }
}  // namespace hst::pe

namespace {

using hst::pe::Image;
using hst::pe::Import;
using hst::pe::Status;
namespace fmt = hst::pe::format;

struct Tables {
    std::vector<std::string> imports;  // "dll!name"
    std::vector<std::string> exports;
    Status importStatus;
    Status exportStatus;
};

Tables ReadTables(const Image& image) {
    Tables tables;
    tables.importStatus = image.ForEachImport([&](const Import& entry) {
        tables.imports.push_back(std::string(entry.dll) + "!" +
                                 (entry.ByOrdinal() ? "#" + std::to_string(entry.ordinal) : std::string(entry.name)));
        return true;
    });
    tables.exportStatus = image.ForEachExport([&](std::string_view name) {
        tables.exports.emplace_back(name);
        return true;
    });
    return tables;
}

TEST(PeImageTest, ReadsTheTablesALinkerWrites) {
    const std::vector<uint8_t> file = SampleModule().Build();
    Image image;
    ASSERT_EQ(image.Open(file), Status::kOk);
    EXPECT_EQ(image.Machine(), 0x14C);
    const Tables tables = ReadTables(image);
    EXPECT_EQ(tables.importStatus, Status::kOk);
    EXPECT_EQ(tables.exportStatus, Status::kOk);
    EXPECT_EQ(tables.imports, (std::vector<std::string>{
                                  "Velkor.dll!??0Kro_Channel@@QAE@XZ", "Velkor.dll!?DoEvent@Kro_Channel@@UAEXHK@Z",
                                  "Velkor.dll!?GetTimeStamp@Kro_Channel@@UAEKXZ",
                                  "KERNEL32.dll!QueryPerformanceCounter", "KERNEL32.dll!GetTickCount",
                                  "msvcrt.dll!??2@YAPAXI@Z", "msvcrt.dll!??3@YAXPAX@Z"}));
    EXPECT_EQ(tables.exports, (std::vector<std::string>{"GetType", "InitDLL"}));
    EXPECT_EQ(image.ExportedModuleName(), "F9388FDD-EEEA-459F-9246-E7AC017E0062.dll");
}

// Each case damages the sample module in one way. Open must give its status; when the headers
// still read, the table that was damaged must give its status, the other must read whole, and the
// image's fault must be the first status other than kOk.
constexpr std::string_view kModuleName = "F9388FDD-EEEA-459F-9246-E7AC017E0062.dll";

struct Damage {
    const char* what;
    std::function<void(std::vector<uint8_t>&, const PeFixture::Layout&)> apply;
    Status open;
    Status imports = Status::kOk;
    Status exports = Status::kOk;
    // What the export directory names the module, or nothing where that name cannot be read.
    std::optional<std::string_view> exportedName = kModuleName;
    // Where given, the imports and exports visited (before the status, if it is not kOk);
    // otherwise a table whose status is kOk must read whole.
    int importsSeen = -1;
    int exportsSeen = -1;
};

TEST(PeImageTest, DamagedFilesGiveAStatusNeverAReadOutside) {
    using L = PeFixture::Layout;
    using B = std::vector<uint8_t>;
    const Damage cases[] = {
        {"an empty file", [](B& b, const L&) { b.clear(); }, Status::kNotPe},
        {"a text file", [](B& b, const L&) { b.assign({'t', 'e', 'x', 't', '\n'}); }, Status::kNotPe},
        {"MZ cut before the PE header's offset", [](B& b, const L&) { b.resize(0x20); }, Status::kTruncated},
        {"cut after the MZ header", [](B& b, const L&) { b.resize(fmt::dos_header::kSize); }, Status::kTruncated},
        {"cut inside the PE signature", [](B& b, const L& l) { b.resize(l.fileHeader - 2); }, Status::kTruncated},
        {"the PE header's offset past the end",
         [](B& b, const L&) { Put32(b, fmt::dos_header::kPeOffset, 0xFFFFFFF0u); }, Status::kTruncated},
        {"no PE signature", [](B& b, const L& l) { Put32(b, l.fileHeader - fmt::kPeSignatureSize, 0); }, Status::kNotPe},
        {"a DOS program: MZ, no PE signature where its header says",
         [](B& b, const L&) { Put32(b, fmt::dos_header::kPeOffset, 0x20); }, Status::kNotPe},
        {"a 64-bit machine", [](B& b, const L& l) { Put16(b, l.fileHeader, 0x8664); }, Status::kNot32Bit},
        {"a PE32+ optional header", [](B& b, const L& l) { Put16(b, l.fileHeader + fmt::file_header::kSize, fmt::optional_header::kMagicPe32Plus); }, Status::kNot32Bit},
        {"an optional header too short for its directories",
         [](B& b, const L& l) { Put16(b, l.fileHeader + fmt::file_header::kSizeOfOptionalHeader, 64); }, Status::kCorrupt},
        {"cut inside the section table", [](B& b, const L& l) { b.resize(l.sectionHeader + fmt::section_header::kSize / 2); },
         Status::kTruncated},
        {"cut inside the section's data", [](B& b, const L& l) { b.resize(l.sectionData + 0x40); },
         Status::kTruncated},
        {"an absurd number of sections", [](B& b, const L& l) { Put16(b, l.fileHeader + fmt::file_header::kNumberOfSections, 0xFFFF); },
         Status::kCorrupt},
        {"raw data placed past the end", [](B& b, const L& l) { Put32(b, l.sectionHeader + fmt::section_header::kPointerToRawData, 0xFFFFFF00u); },
         Status::kTruncated},
        {"export names array outside any section",
         [](B& b, const L& l) { Put32(b, l.exportDirectory + fmt::export_directory::kAddressOfNames, 0x00900000u); }, Status::kOk, Status::kOk,
         Status::kCorrupt},
        {"more export names than the section holds",
         [](B& b, const L& l) { Put32(b, l.exportDirectory + fmt::export_directory::kNumberOfNames, 60000); }, Status::kOk, Status::kOk,
         Status::kCorrupt},
        {"an export name running to the end of the section",
         [](B& b, const L& l) {
             const uint32_t end = l.Rva(b.size());
             Put32(b, l.exportDirectory + fmt::export_directory::kName, end - 4);
             for (size_t i = b.size() - 4; i < b.size(); ++i) {
                 b[i] = 'A';
             }
             const uint32_t names = Get32(b, l.exportDirectory + fmt::export_directory::kAddressOfNames);
             Put32(b, l.Offset(names), end - 4);
         },
         Status::kOk, Status::kOk, Status::kCorrupt, std::nullopt},
        {"an imported DLL's name outside any section",
         [](B& b, const L& l) { Put32(b, l.importDescriptors + fmt::import_descriptor::kName, 0xFFFFFFF0u); }, Status::kOk,
         Status::kCorrupt},
        {"import thunks at an address that wraps around",
         [](B& b, const L& l) {
             Put32(b, l.importDescriptors + fmt::import_descriptor::kOriginalFirstThunk, 0xFFFFFFFEu);
             Put32(b, l.importDescriptors + fmt::import_descriptor::kFirstThunk, 0xFFFFFFFEu);
         },
         Status::kOk, Status::kCorrupt},
        {"import descriptors sharing one huge array of thunks",
         [](B& b, const L&) { b = SharedThunksImage(4096, 65535, 4095); }, Status::kOk, Status::kTooLarge,
         Status::kTooLarge, std::nullopt},
        {"a second imported DLL's name outside any section",
         [](B& b, const L& l) { Put32(b, l.importDescriptors + fmt::import_descriptor::kSize + fmt::import_descriptor::kName, 0xFFFFFFF0u); }, Status::kOk,
         Status::kCorrupt, Status::kOk, kModuleName, 3},
        // What the headers declare bounds what is read, though the file's bytes go on.
        {"NumberOfRvaAndSizes 1: the import directory is not read",
         [](B& b, const L& l) { Put32(b, l.optionalHeader + fmt::optional_header::kNumberOfRvaAndSizes, 1); },
         Status::kOk, Status::kOk, Status::kOk, kModuleName, 0},
        {"NumberOfRvaAndSizes 0: no directory is read",
         [](B& b, const L& l) { Put32(b, l.optionalHeader + fmt::optional_header::kNumberOfRvaAndSizes, 0); },
         Status::kOk, Status::kOk, Status::kOk, std::nullopt, 0, 0},
        {"NumberOfRvaAndSizes past the optional header: as many as it holds",
         [](B& b, const L& l) { Put32(b, l.optionalHeader + fmt::optional_header::kNumberOfRvaAndSizes, 0xFFFFFFFFu); },
         Status::kOk},
        {"an optional header that holds the export directory only",
         [](B& b, const L& l) {
             const size_t shorter = fmt::optional_header::kDataDirectories + fmt::data_directory::kEntrySize;
             Put16(b, l.fileHeader + fmt::file_header::kSizeOfOptionalHeader, static_cast<uint16_t>(shorter));
             std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(l.sectionHeader), fmt::section_header::kSize,
                         b.begin() + static_cast<std::ptrdiff_t>(l.optionalHeader + shorter));
         },
         Status::kOk, Status::kOk, Status::kOk, kModuleName, 0},
        {"NumberOfSections 0: no table lies in a section",
         [](B& b, const L& l) { Put16(b, l.fileHeader + fmt::file_header::kNumberOfSections, 0); }, Status::kOk,
         Status::kCorrupt, Status::kCorrupt, std::nullopt, 0, 0},
        {"NumberOfNames 1: one export name is read",
         [](B& b, const L& l) { Put32(b, l.exportDirectory + fmt::export_directory::kNumberOfNames, 1); },
         Status::kOk, Status::kOk, Status::kOk, kModuleName, -1, 1},
        {"the section's SizeOfRawData ending before the import table",
         [](B& b, const L& l) {
             Put32(b, l.sectionHeader + fmt::section_header::kSizeOfRawData,
                   static_cast<uint32_t>(l.importDescriptors - l.sectionData));
         },
         Status::kOk, Status::kCorrupt, Status::kOk, kModuleName, 0},
        {"the section's VirtualSize ending before the import table: the rest is not mapped",
         [](B& b, const L& l) {
             Put32(b, l.sectionHeader + fmt::section_header::kVirtualSize,
                   static_cast<uint32_t>(l.importDescriptors - l.sectionData));
         },
         Status::kOk, Status::kCorrupt, Status::kOk, kModuleName, 0},
        {"the section's VirtualSize 0: its raw data's size",
         [](B& b, const L& l) { Put32(b, l.sectionHeader + fmt::section_header::kVirtualSize, 0); }, Status::kOk},
        {"an import table without its closing entry",
         [](B& b, const L& l) {
             for (size_t at = l.importDescriptors; at < b.size(); ++at) {
                 b[at] = 0x10;
             }
         },
         Status::kOk, Status::kCorrupt},
    };
    std::vector<uint8_t> sample = SampleModule().Build();
    Image sampleImage;
    ASSERT_EQ(sampleImage.Open(sample), Status::kOk);
    const Tables whole = ReadTables(sampleImage);
    for (const Damage& damage : cases) {
        SCOPED_TRACE(damage.what);
        PeFixture::Layout layout{};
        std::vector<uint8_t> file = SampleModule().Build(&layout);
        damage.apply(file, layout);
        // A copy of exactly the file's size, so that AddressSanitizer sees any read past its end.
        std::vector<uint8_t> exact(file);
        exact.shrink_to_fit();
        Image image;
        const Status opened = image.Open(exact);
        EXPECT_EQ(opened, damage.open);
        if (opened != Status::kOk) {
            continue;
        }
        const Tables tables = ReadTables(image);
        EXPECT_EQ(tables.importStatus, damage.imports);
        EXPECT_EQ(tables.exportStatus, damage.exports);
        EXPECT_EQ(image.Fault(), damage.imports != Status::kOk ? damage.imports : damage.exports);
        if (damage.importsSeen >= 0) {
            EXPECT_EQ(tables.imports.size(), static_cast<size_t>(damage.importsSeen));
        } else if (damage.imports == Status::kOk) {
            EXPECT_EQ(tables.imports, whole.imports);
        }
        if (damage.exportsSeen >= 0) {
            EXPECT_EQ(tables.exports.size(), static_cast<size_t>(damage.exportsSeen));
        } else if (damage.exports == Status::kOk) {
            EXPECT_EQ(tables.exports, whole.exports);
        }
        EXPECT_EQ(image.ExportedModuleName(), damage.exportedName);
    }
}

TEST(PeImageTest, ImportsByOrdinalHaveNoName) {
    PeFixture::Layout layout{};
    std::vector<uint8_t> file = SampleModule().Build(&layout);
    const uint32_t thunks = Get32(file, layout.importDescriptors + fmt::import_descriptor::kOriginalFirstThunk);
    Put32(file, layout.Offset(thunks), fmt::thunk::kOrdinalFlag | 7);
    Image image;
    ASSERT_EQ(image.Open(file), Status::kOk);
    const Tables tables = ReadTables(image);
    ASSERT_EQ(tables.importStatus, Status::kOk);
    EXPECT_EQ(tables.imports.front(), "Velkor.dll!#7");
    EXPECT_EQ(tables.imports[1], "Velkor.dll!?DoEvent@Kro_Channel@@UAEXHK@Z");
}

}  // namespace

// Every address is looked up in the index of sections made at Open. Where sections overlap, the
// bytes are those of the first section in the table that covers the address, as they were when
// each look-up scanned the headers in order.
TEST(PeImageTest, FindsEachAddressInTheSectionThatHoldsIt) {
    PeFixture sample = SampleModule();
    sample.leadingSections = 95;
    Image whole;
    const std::vector<uint8_t> plain = SampleModule().Build();
    ASSERT_EQ(whole.Open(plain), Status::kOk);
    const Tables expected = ReadTables(whole);

    struct Row {
        const char* what;
        std::function<void(std::vector<uint8_t>&, const PeFixture::Layout&)> apply;
        bool tablesRead;  // the tables read whole, or as the other section's zeros (empty)
    };
    namespace sec = fmt::section_header;
    auto swapHeaders = [](std::vector<uint8_t>& b, size_t first, size_t second) {
        std::swap_ranges(b.begin() + static_cast<std::ptrdiff_t>(first),
                         b.begin() + static_cast<std::ptrdiff_t>(first + sec::kSize),
                         b.begin() + static_cast<std::ptrdiff_t>(second));
    };
    const Row rows[] = {
        {"95 tiny sections ahead of the tables' in the table", [](auto&, const auto&) {}, true},
        {"the tables' section first in the table",
         [&](std::vector<uint8_t>& b, const PeFixture::Layout& l) { swapHeaders(b, l.sectionTable, l.sectionHeader); },
         true},
        {"a section of zeros at the tables' address, after theirs in the table",
         [&](std::vector<uint8_t>& b, const PeFixture::Layout& l) {
             swapHeaders(b, l.sectionTable, l.sectionHeader);
             Put32(b, l.sectionHeader + sec::kVirtualAddress, l.sectionRva);
         },
         true},
        {"a section of zeros at the tables' address, ahead of theirs in the table",
         [](std::vector<uint8_t>& b, const PeFixture::Layout& l) {
             Put32(b, l.sectionTable + sec::kVirtualAddress, l.sectionRva);
             Put32(b, l.sectionTable + sec::kSizeOfRawData, 0x10000);
             b.resize(std::max<size_t>(b.size(), Get32(b, l.sectionTable + sec::kPointerToRawData) + 0x10000));
         },
         false},
        {"a section of zeros covering the first half of the tables' addresses",
         [](std::vector<uint8_t>& b, const PeFixture::Layout& l) {
             Put32(b, l.sectionTable + sec::kVirtualAddress, l.sectionRva);
             Put32(b, l.sectionTable + sec::kSizeOfRawData, static_cast<uint32_t>(l.exportDirectory - l.sectionData));
         },
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        PeFixture::Layout layout{};
        std::vector<uint8_t> file = sample.Build(&layout);
        row.apply(file, layout);
        Image image;
        ASSERT_EQ(image.Open(file), Status::kOk);
        const Tables tables = ReadTables(image);
        EXPECT_EQ(tables.importStatus, Status::kOk);
        EXPECT_EQ(tables.exportStatus, Status::kOk);
        if (row.tablesRead) {
            EXPECT_EQ(tables.imports, expected.imports);
            EXPECT_EQ(tables.exports, expected.exports);
            EXPECT_EQ(image.ExportedModuleName(), "F9388FDD-EEEA-459F-9246-E7AC017E0062.dll");
        } else {
            EXPECT_TRUE(tables.imports.empty());
            EXPECT_TRUE(tables.exports.empty());
        }
    }
}
