/*
 * Tests hst::pe::Image on PE images that PeFixture builds in memory. Most tests are tables of
 * rows: for each row a fresh image is built, one damage is written at offsets taken from its
 * Layout, the image is opened, and what it reports is compared with the row. Open judges the
 * headers; a damaged table shows up when it is walked or looked up, and Fault() then keeps the
 * first status that was not kOk. ReadTables collects both tables as owned strings, so that a
 * damaged image can be compared with a whole one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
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

// What one pass over an image gave. After a failed walk a list still holds the entries visited
// before the failure, which is why the statuses are kept beside the lists.
struct Tables {
    std::vector<std::string> imports;  // "dll!name"
    std::vector<std::string> exports;
    Status importStatus;
    Status exportStatus;
};

// Walks the imports first and the exports second, even when the first walk fails. Image::Fault()
// keeps the first failure, so with both tables damaged this order makes it the imports' status.
Tables ReadTables(const Image& image) {
    Tables tables;
    tables.importStatus = image.ForEachImport([&](const Import& entry) {
        // An import by ordinal has no name and is written with '#', so ordinal 7 of Velkor.dll
        // reads "Velkor.dll!#7".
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
    // 0x14C is the machine number of 32-bit x86.
    EXPECT_EQ(image.Machine(), 0x14C);
    const Tables tables = ReadTables(image);
    EXPECT_EQ(tables.importStatus, Status::kOk);
    EXPECT_EQ(tables.exportStatus, Status::kOk);
    // Imports come in the order of the descriptors and, within a DLL, of its thunks. Exports come
    // in the order of the name table, which for these two names is also the order they were given
    // in.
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

// One row of the damage test. Fields left out keep their defaults, which say that the table reads
// whole, so a row spells out the fields up to the last one that differs.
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
    // -1 stands for "not given", since 0 is a count that rows do expect.
    int exportsSeen = -1;
};

TEST(PeImageTest, DamagedFilesGiveAStatusNeverAReadOutside) {
    using L = PeFixture::Layout;
    using B = std::vector<uint8_t>;
    // An example of a partial walk is the second DLL's name placed outside the sections: the three
    // imports of the first DLL are visited, then the walk ends with kCorrupt, so importsSeen is 3
    // while the exports still read whole.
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
             // The RVA just past the file's last byte. The section's raw data ends the file, so a
             // string at end - 4 meets four 'A's and no closing zero.
             const uint32_t end = l.Rva(b.size());
             Put32(b, l.exportDirectory + fmt::export_directory::kName, end - 4);
             for (size_t i = b.size() - 4; i < b.size(); ++i) {
                 b[i] = 'A';
             }
             // The directory holds the name array's RVA, which Offset turns into a file position.
             // Entry 0 there is redirected, so the first export name and the module's name are
             // both unreadable.
             const uint32_t names = Get32(b, l.exportDirectory + fmt::export_directory::kAddressOfNames);
             Put32(b, l.Offset(names), end - 4);
         },
         Status::kOk, Status::kOk, Status::kCorrupt, std::nullopt},
        {"an imported DLL's name outside any section",
         [](B& b, const L& l) { Put32(b, l.importDescriptors + fmt::import_descriptor::kName, 0xFFFFFFF0u); }, Status::kOk,
         Status::kCorrupt},
        {"import thunks at an address that wraps around",
         [](B& b, const L& l) {
             // Adding one thunk's four bytes to 0xFFFFFFFE gives 2 in 32 bits, so a bounds check
             // on the wrapped sum would pass. Both thunk fields are set, so the bad address is met
             // whichever one is followed.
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
             // The header is cut to its fixed part and one directory: 96 + 8 = 104 bytes in place
             // of 224.
             const size_t shorter = fmt::optional_header::kDataDirectories + fmt::data_directory::kEntrySize;
             Put16(b, l.fileHeader + fmt::file_header::kSizeOfOptionalHeader, static_cast<uint16_t>(shorter));
             // The section table is found by SizeOfOptionalHeader, so the section's header has to
             // move up to the new end. Without this the reader would take the old directory bytes
             // there for a section header.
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
             // The raw data now stops where the import descriptors start, so the export table
             // ahead of them stays inside and still reads whole.
             Put32(b, l.sectionHeader + fmt::section_header::kSizeOfRawData,
                   static_cast<uint32_t>(l.importDescriptors - l.sectionData));
         },
         Status::kOk, Status::kCorrupt, Status::kOk, kModuleName, 0},
        {"the section's VirtualSize ending before the import table: the rest is not mapped",
         [](B& b, const L& l) {
             // The file still holds the import table here, and SizeOfRawData still covers it; the
             // smaller VirtualSize has to win.
             Put32(b, l.sectionHeader + fmt::section_header::kVirtualSize,
                   static_cast<uint32_t>(l.importDescriptors - l.sectionData));
         },
         Status::kOk, Status::kCorrupt, Status::kOk, kModuleName, 0},
        {"the section's VirtualSize 0: its raw data's size",
         [](B& b, const L& l) { Put32(b, l.sectionHeader + fmt::section_header::kVirtualSize, 0); }, Status::kOk},
        {"an import table without its closing entry",
         [](B& b, const L& l) {
             // From the first descriptor on, each 32-bit field reads 0x10101010. No entry is zero,
             // so nothing ends the table, and the addresses lie in no section.
             for (size_t at = l.importDescriptors; at < b.size(); ++at) {
                 b[at] = 0x10;
             }
         },
         Status::kOk, Status::kCorrupt},
    };
    std::vector<uint8_t> sample = SampleModule().Build();
    Image sampleImage;
    ASSERT_EQ(sampleImage.Open(sample), Status::kOk);
    // The undamaged tables, against which rows that expect a whole table are compared.
    const Tables whole = ReadTables(sampleImage);
    for (const Damage& damage : cases) {
        SCOPED_TRACE(damage.what);
        PeFixture::Layout layout{};
        // Built anew for each row, so that one row's damage cannot reach the next, and the layout
        // belongs to just these bytes.
        std::vector<uint8_t> file = SampleModule().Build(&layout);
        damage.apply(file, layout);
        // A copy of exactly the file's size, so that AddressSanitizer sees any read past its end.
        std::vector<uint8_t> exact(file);
        exact.shrink_to_fit();
        Image image;
        const Status opened = image.Open(exact);
        EXPECT_EQ(opened, damage.open);
        // With headers that did not open there are no tables to judge, so the row ends here.
        if (opened != Status::kOk) {
            continue;
        }
        const Tables tables = ReadTables(image);
        EXPECT_EQ(tables.importStatus, damage.imports);
        EXPECT_EQ(tables.exportStatus, damage.exports);
        // ReadTables walked the imports first, so their status is the one kept when both tables
        // fail; the exports' counts when the imports were fine.
        EXPECT_EQ(image.Fault(), damage.imports != Status::kOk ? damage.imports : damage.exports);
        // A given count is checked whatever the status. Without one, a table that failed is not
        // compared, as how far the walk got is not part of the row.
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
    // The first descriptor's lookup thunks, as an RVA; Offset gives the place in the file.
    const uint32_t thunks = Get32(file, layout.importDescriptors + fmt::import_descriptor::kOriginalFirstThunk);
    // The top bit marks an import by ordinal and the low 16 bits are the ordinal. Just the first
    // thunk changes, so the second import must still have its name.
    Put32(file, layout.Offset(thunks), fmt::thunk::kOrdinalFlag | 7);
    Image image;
    ASSERT_EQ(image.Open(file), Status::kOk);
    const Tables tables = ReadTables(image);
    ASSERT_EQ(tables.importStatus, Status::kOk);
    EXPECT_EQ(tables.imports.front(), "Velkor.dll!#7");
    EXPECT_EQ(tables.imports[1], "Velkor.dll!?DoEvent@Kro_Channel@@UAEXHK@Z");
}

// Each name's address comes through the ordinal table, not from the name's own position; an
// address inside the export directory is a forwarder; an ordinal past the address table, or an
// ordinal table outside the file, is a corrupt table.
TEST(PeImageTest, ExportAddressesComeThroughTheOrdinalTable) {
    namespace dir = fmt::export_directory;
    PeFixture::Layout layout{};
    std::vector<uint8_t> file = SampleEngineLibrary().Build(&layout);
    // Turns an RVA inside the section into a file offset, by its distance from the section's
    // start.
    const auto offsetOf = [&](uint32_t rva) { return layout.sectionData + (rva - layout.sectionRva); };
    const uint32_t functions = Get32(file, layout.exportDirectory + dir::kAddressOfFunctions);
    const uint32_t ordinals = Get32(file, layout.exportDirectory + dir::kAddressOfNameOrdinals);
    const uint32_t directoryRva = static_cast<uint32_t>(layout.sectionRva + layout.exportDirectory - layout.sectionData);
    // Function 0 gets 0x3000, function 1 an address inside the export directory, function 2
    // 0x5000. The first and last lie beyond the one section, yet the walk still gives kOk: it
    // reports addresses without looking up what they point to.
    Put32(file, offsetOf(functions), 0x3000);
    Put32(file, offsetOf(functions) + 4, directoryRva + 8);
    Put32(file, offsetOf(functions) + 8, 0x5000);
    // The names' ordinals crossed: the first name is function 2, the last function 0.
    Put16(file, offsetOf(ordinals), 2);
    // Ordinal entries are two bytes, so + 4 is the third name's. The names now lead to functions
    // 2, 1 and 0, and so to 0x5000, the forwarder and 0x3000; a reader using the name's own
    // position would give them in the opposite order.
    Put16(file, offsetOf(ordinals) + 4, 0);

    // Opens the bytes anew and appends to seen, so callers clear the list between runs. No other
    // table is read on this image, so Fault() must equal the walk's own status.
    const auto read = [](const std::vector<uint8_t>& bytes, std::vector<std::string>& seen) {
        Image image;
        EXPECT_EQ(image.Open(bytes), Status::kOk);
        const Status status = image.ForEachExportAddress([&](const hst::pe::ExportAddress& entry) {
            // Eight hex digits and the closing zero fit with room to spare for a 32-bit address.
            char rva[16];
            std::snprintf(rva, sizeof rva, "%X", entry.rva);
            seen.push_back(std::string(entry.name) + "@" + rva + (entry.forwarded ? " forwarded" : ""));
            return true;
        });
        EXPECT_EQ(image.Fault(), status);
        return status;
    };
    std::vector<std::string> seen;
    ASSERT_EQ(read(file, seen), Status::kOk);
    char forwarder[16];
    std::snprintf(forwarder, sizeof forwarder, "%X", directoryRva + 8);
    EXPECT_EQ(seen, (std::vector<std::string>{"??0Kro_Channel@@QAE@XZ@5000", "?DoEvent@Kro_Channel@@UAEXHI@Z@" +
                                                  std::string(forwarder) + " forwarded",
                                              "?GetTimeStamp@Kro_Channel@@UAEKXZ@3000"}));

    std::vector<uint8_t> pastTheTable = file;
    // Offset 2 is the second name's entry. The first name is reported before the bad index is met,
    // so one entry is seen and the walk then ends with kCorrupt.
    Put16(pastTheTable, offsetOf(ordinals) + 2, 3);  // three functions: 0 to 2
    seen.clear();
    EXPECT_EQ(read(pastTheTable, seen), Status::kCorrupt);
    EXPECT_EQ(seen, (std::vector<std::string>{"??0Kro_Channel@@QAE@XZ@5000"}));

    std::vector<uint8_t> ordinalsOutside = file;
    // The ordinal table cannot be read at all, so unlike above not even the first name is
    // reported.
    Put32(ordinalsOutside, layout.exportDirectory + dir::kAddressOfNameOrdinals, 0x7FFF0000);
    seen.clear();
    EXPECT_EQ(read(ordinalsOutside, seen), Status::kCorrupt);
    EXPECT_TRUE(seen.empty());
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
    // Read from the same module without the leading sections. Their presence and order must not
    // change what the tables say.
    const Tables expected = ReadTables(whole);

    // Each row rearranges the section table of an image with 96 sections; Open must accept all of
    // them.
    struct Row {
        const char* what;
        std::function<void(std::vector<uint8_t>&, const PeFixture::Layout&)> apply;
        bool tablesRead;  // the tables read whole, or as the other section's zeros (empty)
    };
    namespace sec = fmt::section_header;
    // Swaps two whole headers in the section table. The data stays where it is in the file, as
    // each header carries its own raw offset, so just the order of the table changes. The two
    // headers must not be the same one.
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
             // After the swap this slot, the table's last, holds a tiny section's header. It now
             // claims the tables' address too, but the tables' own header comes first and must
             // win.
             Put32(b, l.sectionHeader + sec::kVirtualAddress, l.sectionRva);
         },
         true},
        {"a section of zeros at the tables' address, ahead of theirs in the table",
         [](std::vector<uint8_t>& b, const PeFixture::Layout& l) {
             // The first header now claims the tables' address ahead of their own, and its data
             // there is zeros. The export directory then lists no names and the first import
             // descriptor is the closing one, so both tables read as empty with status kOk.
             Put32(b, l.sectionTable + sec::kVirtualAddress, l.sectionRva);
             Put32(b, l.sectionTable + sec::kSizeOfRawData, 0x10000);
             // The larger raw size needs bytes behind it, or Open would report the file as
             // truncated: raw data at 0x1200 plus 0x10000 needs 0x11200 bytes. The max keeps the
             // file from shrinking.
             b.resize(std::max<size_t>(b.size(), Get32(b, l.sectionTable + sec::kPointerToRawData) + 0x10000));
         },
         false},
        {"a section of zeros covering the first half of the tables' addresses",
         [](std::vector<uint8_t>& b, const PeFixture::Layout& l) {
             Put32(b, l.sectionTable + sec::kVirtualAddress, l.sectionRva);
             // The raw data of the section in front ends exactly where the export directory
             // begins. Addresses from there on must be found in the tables' own section, although
             // an earlier one covers the start of the same range.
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
        // Reading empty tables is a success as well, so the statuses above are the same for both
        // kinds of row and the contents tell them apart.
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

// What a name resolves to, on an engine library whose exports are damaged one field at a time:
// its ordinal, and the address or forwarder that ordinal has; each fault named.
TEST(PeImageTest, ResolvesAnExportedNameAsTheLoaderWould) {
    using hst::pe::ExportFault;
    using hst::pe::ExportTarget;
    namespace dir = fmt::export_directory;
    using L = PeFixture::Layout;
    using B = std::vector<uint8_t>;
    // Most rows damage this export. It is second in the list below, so its index is 1 and its
    // ordinal 2.
    const std::string kSave = "?SaveChannel@Kro_Channel@@UAE_NAAVKroFileSaver@@@Z";
    // Ordinals in this order; the name table is sorted, so the names' indexes differ from them.
    auto library = [&] {
        PeFixture engine = SampleEngineLibrary();
        // Eleven exports, ordinals 1 to 11. Sorting by bytes puts the names with '?' first: the
        // constructor, GetTimeStamp, then kSave as the third name although its ordinal is 2.
        engine.exports = {"?GetTimeStamp@Kro_Channel@@UAEKXZ", kSave, "??0Kro_Channel@@QAE@XZ", "Forwarded",
                          "ByOrdinal", "Dotted", "NoName", "NoDll", "NoOrdinal", "BigOrdinal", "NotADigit"};
        // Three well-formed forwarders and five broken ones: without a name, without a DLL, with
        // '#' and no number, with 65536, which needs more than 16 bits, and with a character that
        // is no digit.
        engine.forwarders = {{"Forwarded", "VelkorImpl.?DoEvent@Kro_Channel@@UAEXHK@Z"},
                             {"ByOrdinal", "VelkorImpl.#12"},
                             {"Dotted", "api.set.v1.Function"},
                             {"NoName", "VelkorImpl."},
                             {"NoDll", ".Function"},
                             {"NoOrdinal", "VelkorImpl.#"},
                             {"BigOrdinal", "VelkorImpl.#65536"},
                             {"NotADigit", "VelkorImpl.#1x"}};
        return engine;
    };
    // The file offset of an export's entry in the address table, by its ordinal index.
    auto address = [](const L& l, uint32_t index) { return l.exportAddresses + dir::kAddressEntrySize * index; };
    // One look-up and its answer. A damaged entry still gives a target, with a fault; found is
    // false when the name is not there or the tables cannot be read, and status tells those two
    // apart.
    struct Row {
        const char* what;
        std::string name;  // looked up; empty: ResolveOrdinal(ordinal)
        uint32_t ordinal;  // for ResolveOrdinal; otherwise the expected ordinal
        std::function<void(B&, const L&)> damage;
        bool found;
        ExportFault fault = ExportFault::kNone;
        std::string text = "";         // in FaultText()
        std::string forwardedTo = "";  // DllFile() + "!" + name or "#ordinal"
        Status status = Status::kOk;
        uint32_t at = 0;  // a function's address, from the section's start
    };
    // The ordinal table stores an index, and the ordinal is that index plus the base of 1. An
    // entry of 0xFFFF is therefore index 65535 and ordinal 65536, past the 11 functions, and has
    // to be reported as such without wrapping to 0.
    const Row rows[] = {
        {"a function", kSave, 2, [](B&, const L&) {}, true},
        {"a function by ordinal", "", 3, [](B&, const L&) {}, true},
        {"a forwarder", "Forwarded", 4, [](B&, const L&) {}, true, ExportFault::kNone, "",
         "VelkorImpl.dll!?DoEvent@Kro_Channel@@UAEXHK@Z"},
        {"a forwarder by ordinal", "ByOrdinal", 5, [](B&, const L&) {}, true, ExportFault::kNone, "", "VelkorImpl.dll!#12"},
        {"a forwarder to a DLL named with dots", "Dotted", 6, [](B&, const L&) {}, true, ExportFault::kNone, "",
         "api.set.v1!Function"},
        {"a name that is not exported", "?SaveChannel@Kro_Channel@@UAE_NAAVKroFileSaver@@@", 0, [](B&, const L&) {},
         false},
        {"its name's ordinal 0xFFFF", kSave, 65536,
         [](B& b, const L& l) {
             // The name table is sorted by bytes ('?' before letters): the saver is the third name.
             Put16(b, l.exportOrdinals + dir::kOrdinalEntrySize * 2, 0xFFFF);
         },
         true, ExportFault::kOrdinalOutOfRange, "its ordinal 65536 (index 65535) is past the 11 entries"},
        {"NumberOfFunctions short of its ordinal", kSave, 2,
         [](B& b, const L& l) { Put32(b, l.exportDirectory + dir::kNumberOfFunctions, 1); }, true,
         ExportFault::kOrdinalOutOfRange, "is past the 1 entries"},
        {"an ordinal below the base", "", 0, [](B&, const L&) {}, true, ExportFault::kOrdinalOutOfRange},
        {"an ordinal past the table", "", 12, [](B&, const L&) {}, true, ExportFault::kOrdinalOutOfRange,
         "its ordinal 12 (index 11)"},
        {"its address 0", kSave, 2, [&](B& b, const L& l) { Put32(b, address(l, 1), 0); }, true,
         ExportFault::kAddressZero, "its address in the export address table is 0"},
        {"its address outside every section", kSave, 2, [&](B& b, const L& l) { Put32(b, address(l, 1), 0x7FFF0000u); },
         true, ExportFault::kAddressOutsideSections, "its address 0x7FFF0000 lies in no section"},
        {"its address past the section's raw data but inside its size in memory", kSave, 2,
         [&](B& b, const L& l) {
             // Memory past the raw data is part of the section up to VirtualSize, so an address
             // there is a valid target although the file has no byte for it. Here the section is
             // 0x3000 long and the address is at 0x2000 in it.
             Put32(b, l.sectionHeader + fmt::section_header::kVirtualSize, 0x3000);
             Put32(b, address(l, 1), l.sectionRva + 0x2000);
         },
         true, ExportFault::kNone, "", "", Status::kOk, 0x2000},
        {"its address on a name in the export directory", kSave, 2,
         [&](B& b, const L& l) { Put32(b, address(l, 1), Get32(b, l.exportNames)); }, true,
         ExportFault::kMalformedForwarder, "so it is forwarded, but \"??0Kro_Channel@@QAE@XZ\" is no \"DLL.name\""},
        {"a forwarder without a name", "NoName", 7, [](B&, const L&) {}, true, ExportFault::kMalformedForwarder,
         "\"VelkorImpl.\" is no"},
        {"a forwarder without a DLL", "NoDll", 8, [](B&, const L&) {}, true, ExportFault::kMalformedForwarder},
        {"a forwarder by ordinal without one", "NoOrdinal", 9, [](B&, const L&) {}, true,
         ExportFault::kMalformedForwarder},
        {"a forwarder by an ordinal of more than 16 bits", "BigOrdinal", 10, [](B&, const L&) {}, true,
         ExportFault::kMalformedForwarder},
        {"a forwarder by an ordinal that is not a number", "NotADigit", 11, [](B&, const L&) {}, true,
         ExportFault::kMalformedForwarder},
        {"a forwarder that runs to the end of its section", kSave, 2,
         [&](B& b, const L& l) {
             // The last eight bytes become text without a closing zero, so a string that starts
             // there cannot end inside the section.
             std::fill(b.end() - 8, b.end(), 'A');
             // The first data directory is the export table's. Its size is stretched to the end of
             // the file so that the address below counts as inside it; otherwise that address
             // would not be taken for a forwarder.
             Put32(b, l.optionalHeader + fmt::optional_header::kDataDirectories + fmt::data_directory::kSize,
                   l.Rva(b.size()) - l.Rva(l.exportDirectory));
             // Entry 1 is kSave's function, now pointing at the unterminated text.
             Put32(b, address(l, 1), l.Rva(b.size() - 8));
         },
         true, ExportFault::kMalformedForwarder, "no forwarder string there ends inside its section"},
        {"the name ordinal table outside every section", kSave, 0,
         [](B& b, const L& l) { Put32(b, l.exportDirectory + dir::kAddressOfNameOrdinals, 0x7FFF0000u); }, false,
         ExportFault::kNone, "", "", Status::kCorrupt},
        {"the export address table outside every section", kSave, 0,
         [](B& b, const L& l) { Put32(b, l.exportDirectory + dir::kAddressOfFunctions, 0x7FFF0000u); }, false,
         ExportFault::kNone, "", "", Status::kCorrupt},
        {"the name table outside every section", kSave, 0,
         [](B& b, const L& l) { Put32(b, l.exportDirectory + dir::kAddressOfNames, 0x7FFF0000u); }, false,
         ExportFault::kNone, "", "", Status::kCorrupt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        PeFixture::Layout layout{};
        std::vector<uint8_t> file = library().Build(&layout);
        row.damage(file, layout);
        Image image;
        ASSERT_EQ(image.Open(file), Status::kOk);
        // An empty name marks a row that looks up by ordinal. Both ways give the same kind of
        // answer and go through the same checks below.
        const hst::pe::Resolved resolved = row.name.empty() ? image.ResolveOrdinal(row.ordinal) : image.Resolve(row.name);
        EXPECT_EQ(resolved.status, row.status);
        // "Not exported" may be said just when the tables were read and the name was not in them;
        // with kCorrupt the answer is unknown.
        EXPECT_EQ(resolved.NotExported(), row.status == Status::kOk && !row.found);
        // A faulty entry does not make the image's tables unreadable, so Fault() follows the
        // look-up's status and not the target's fault.
        EXPECT_EQ(image.Fault(), row.status);
        const std::optional<ExportTarget>& target = resolved.target;
        ASSERT_EQ(target.has_value(), row.found);
        if (!target) {
            continue;
        }
        EXPECT_EQ(target->fault, row.fault) << target->FaultText();
        // The text is empty exactly when there is no fault. On the next line a row without a text
        // passes trivially, as an empty string is found in any other.
        EXPECT_EQ(target->FaultText().empty(), row.fault == ExportFault::kNone) << target->FaultText();
        EXPECT_NE(target->FaultText().find(row.text), std::string::npos) << target->FaultText();
        // Left out for ordinals outside the table, where the row's number need not be a valid one:
        // ordinal 0 minus 1 would wrap to 0xFFFFFFFF.
        if (row.fault != ExportFault::kOrdinalOutOfRange) {
            EXPECT_EQ(target->ordinal, row.ordinal);
            EXPECT_EQ(target->index, row.ordinal - 1);
        }
        // A look-up by ordinal reports no name and no position in the name table, even if the
        // export has a name.
        EXPECT_EQ(target->name, row.name);
        EXPECT_EQ(target->nameIndex.has_value(), !row.name.empty());
        // Without tables in the fixture, functions share the section's first code byte, so at is 0
        // unless the row placed the address elsewhere.
        if (row.fault == ExportFault::kNone && row.forwardedTo.empty()) {
            EXPECT_EQ(target->rva, layout.sectionRva + row.at);
            EXPECT_FALSE(target->forwarder);
        }
        if (!row.forwardedTo.empty()) {
            ASSERT_TRUE(target->forwarder);
            const hst::pe::Forwarder& forwarder = *target->forwarder;
            // The DLL's name ends at the last dot of the forwarder. DllFile adds ".dll" to a name
            // without a dot, so "VelkorImpl" becomes "VelkorImpl.dll", while "api.set.v1" stays as
            // it is.
            EXPECT_EQ(forwarder.DllFile() + "!" +
                          (forwarder.ByOrdinal() ? "#" + std::to_string(forwarder.ordinal) : std::string(forwarder.name)),
                      row.forwardedTo);
            EXPECT_EQ(target->forwarderText, forwarder.text);
        }
    }
}

// Each table's limits at their edges, one byte either side: an entry that ends at its section's
// last mapped byte is read and one that ends a byte past it is not; an export address at the
// section's last byte is inside it and one at its end is not; an address on the export
// directory's last byte is a forwarder's and the first one after it is code.
// A look-up's answer is its own: after a walk of a damaged import table, a name the export table
// does not have is still "not there", and one it has is still found; Fault() keeps the image's
// first fault for the caller that judges the whole file.
TEST(PeImageTest, ALookUpSaysWhetherTheNameIsNotThereOrTheTablesCannotBeRead) {
    std::vector<uint8_t> file = SampleEngineLibrary().Build();
    // The import table is damaged and the export table left whole, so a failure of one can be seen
    // not to leak into look-ups in the other.
    PointImportsOutside(file);
    Image image;
    ASSERT_EQ(image.Open(file), Status::kOk);
    // This walk has to come before the look-ups: it leaves kCorrupt in Fault(), which they must
    // not report as their own status.
    EXPECT_EQ(image.ForEachImport([](const Import&) { return true; }), Status::kCorrupt);
    const hst::pe::Resolved absent = image.Resolve("NotExported");
    EXPECT_TRUE(absent.NotExported());
    EXPECT_EQ(absent.status, Status::kOk);
    // An ordinal past the three functions is found with a fault, not "not exported"; that answer
    // is for names.
    const hst::pe::Resolved ordinal = image.ResolveOrdinal(1000);
    ASSERT_TRUE(ordinal.Found());
    EXPECT_EQ(ordinal.target->fault, hst::pe::ExportFault::kOrdinalOutOfRange);
    EXPECT_TRUE(image.Resolve(SampleEngineLibrary().exports.front()).Found());
    // The successful look-ups in between have not cleared the first fault.
    EXPECT_EQ(image.Fault(), Status::kCorrupt);

    PeFixture::Layout layout{};
    std::vector<uint8_t> damaged = SampleEngineLibrary().Build(&layout);
    Put32(damaged, layout.exportDirectory + fmt::export_directory::kAddressOfNames, 0x7FFF0000u);
    Image unreadable;
    ASSERT_EQ(unreadable.Open(damaged), Status::kOk);
    // The third possible answer: neither found nor absent, because the name table could not be
    // searched.
    const hst::pe::Resolved cut = unreadable.Resolve("NotExported");
    EXPECT_FALSE(cut.Found());
    EXPECT_FALSE(cut.NotExported());
    EXPECT_EQ(cut.status, Status::kCorrupt);
}

// Each row moves one address to one byte before an edge, onto it or one byte past it, then looks
// up the last export by ordinal and by name. An error of one in a comparison shows up as a row
// with the wrong answer.
TEST(PeImageTest, TablesAtTheirBoundaries) {
    using hst::pe::ExportFault;
    namespace dir = fmt::export_directory;
    namespace sec = fmt::section_header;
    using L = PeFixture::Layout;
    using B = std::vector<uint8_t>;
    // The tables' section's last mapped address + 1, and the export directory's.
    const auto sectionEnd = [](const B& b, const L& l) { return l.sectionRva + Get32(b, l.sectionHeader + sec::kVirtualSize); };
    const auto directoryEnd = [](const B& b) {
        // The directory entry is an RVA and, four bytes on, a size; their sum is the first address
        // after the export directory.
        return Get32(b, DataDirectoryAt(b, fmt::data_directory::kExportTable)) +
               Get32(b, DataDirectoryAt(b, fmt::data_directory::kExportTable) + 4);
    };
    constexpr uint32_t kCount = 3;  // the library's exports, ordinals 1 to 3
    // The export address table moved so that its last entry ends 'delta' bytes from the section's
    // end, that entry holding the code's address (in the file's bytes past the mapped end too,
    // where the raw data's padding goes on: those bytes are not mapped, so not read).
    const auto addressTableEndingAt = [&](int delta) {
        // Captures by copy, because delta is a parameter of the outer lambda and is gone by the
        // time the row's damage is applied.
        return [=](B& b, const L& l) {
            // Three entries of four bytes before the section's end, shifted by delta; a delta of
            // -1 turns into 0xFFFFFFFF, which in unsigned arithmetic subtracts one. With the end
            // at 0x1100 the table is at 0x10F3 and its last entry takes 0x10FB to 0x10FE.
            const uint32_t table = sectionEnd(b, l) - dir::kAddressEntrySize * kCount + static_cast<uint32_t>(delta);
            Put32(b, l.exportDirectory + dir::kAddressOfFunctions, table);
            const size_t last = l.Offset(table + dir::kAddressEntrySize * (kCount - 1));
            // Guards the write below, as Put32 does not check its range. A failed ASSERT inside a
            // lambda leaves just the lambda, not the test.
            ASSERT_LE(last + dir::kAddressEntrySize, b.size());
            // Just the last entry is filled in, since it is the one looked up. The moved table
            // lies over the import strings at the section's end, which this test does not read.
            Put32(b, last, l.sectionRva);
        };
    };
    // The last export's address 'delta' from the section's end, or from the export directory's.
    const auto addressFromSectionEnd = [&](int delta) {
        return [=](B& b, const L& l) {
            Put32(b, l.exportAddresses + dir::kAddressEntrySize * 2, sectionEnd(b, l) + static_cast<uint32_t>(delta));
        };
    };
    const auto addressFromDirectoryEnd = [&](int delta) {
        return [=](B& b, const L& l) {
            // On the directory's last byte there is a zero, from a string's end or from alignment,
            // so the forwarder there is the empty text and malformed. From the next byte on the
            // address is in the import table, outside the export directory, and counts as a plain
            // address.
            Put32(b, l.exportAddresses + dir::kAddressEntrySize * 2, directoryEnd(b) + static_cast<uint32_t>(delta));
        };
    };
    // found is false just where the address table itself runs out of its section; an address that
    // points nowhere still gives a target, with its fault.
    struct Row {
        const char* what;
        std::function<void(B&, const L&)> damage;
        bool found;
        ExportFault fault;
        Status status;
        bool forwarded = false;
    };
    const Row rows[] = {
        {"the address table's last entry ending a byte before the section's end", addressTableEndingAt(-1), true,
         ExportFault::kNone, Status::kOk},
        {"the address table's last entry ending at the section's end", addressTableEndingAt(0), true,
         ExportFault::kNone, Status::kOk},
        {"the address table's last entry ending a byte past the section's end", addressTableEndingAt(1), false,
         ExportFault::kNone, Status::kCorrupt},
        {"an export address on the section's last byte", addressFromSectionEnd(-1), true, ExportFault::kNone, Status::kOk},
        {"an export address at the section's end", addressFromSectionEnd(0), true, ExportFault::kAddressOutsideSections,
         Status::kOk},
        {"an export address a byte past the section's end", addressFromSectionEnd(1), true,
         ExportFault::kAddressOutsideSections, Status::kOk},
        {"an export address on the export directory's last byte", addressFromDirectoryEnd(-1), true,
         ExportFault::kMalformedForwarder, Status::kOk, true},
        {"an export address just after the export directory", addressFromDirectoryEnd(0), true, ExportFault::kNone,
         Status::kOk},
        {"an export address a byte after the export directory", addressFromDirectoryEnd(1), true, ExportFault::kNone,
         Status::kOk},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        PeFixture::Layout layout{};
        std::vector<uint8_t> file = SampleEngineLibrary().Build(&layout);
        row.damage(file, layout);
        Image image;
        ASSERT_EQ(image.Open(file), Status::kOk);
        // kCount is the last ordinal, so its entry is the one touching the edge when the address
        // table is moved.
        const hst::pe::Resolved resolved = image.ResolveOrdinal(kCount);
        EXPECT_EQ(resolved.status, row.status);
        EXPECT_EQ(image.Fault(), row.status);
        const std::optional<hst::pe::ExportTarget>& target = resolved.target;
        ASSERT_EQ(target.has_value(), row.found);
        if (!target) {
            continue;
        }
        EXPECT_EQ(target->fault, row.fault) << target->FaultText();
        // The forwarder's text is kept even when it cannot be split into a DLL and a name, as in
        // the one forwarded row here, so forwarder itself stays empty in all of them.
        EXPECT_EQ(target->forwarderText.has_value(), row.forwarded);
        EXPECT_FALSE(target->forwarder);
        // By name, the same entry: GetTimeStamp has ordinal 3.
        const std::optional<hst::pe::ExportTarget> named = image.Resolve("?GetTimeStamp@Kro_Channel@@UAEKXZ").target;
        ASSERT_EQ(named.has_value(), row.found);
        EXPECT_EQ(named->fault, row.fault);
    }
}

// The loader finds a name by a binary search of the name table, in the order of the names' bytes
// (unsigned, as strcmp compares them): the first neighbours out of that order are named.
TEST(PeImageTest, NamesTheFirstExportNamesOutOfTheLoadersOrder) {
    namespace dir = fmt::export_directory;
    using L = PeFixture::Layout;
    using B = std::vector<uint8_t>;
    // Swaps the name table's entries i and i + 1, with their ordinals: every name still resolves.
    auto swapNames = [](B& b, const L& l, uint32_t i) {
        // Entry i of the name table and entry i of the ordinal table belong together, so both are
        // swapped. With the names alone moved, each would resolve to the other's function.
        const size_t name = l.exportNames + dir::kNameEntrySize * i;
        const size_t ordinal = l.exportOrdinals + dir::kOrdinalEntrySize * i;
        const uint32_t firstName = Get32(b, name);
        // The entries are RVAs of the strings; the strings themselves stay where they are.
        Put32(b, name, Get32(b, name + dir::kNameEntrySize));
        Put32(b, name + dir::kNameEntrySize, firstName);
        const uint16_t firstOrdinal = Get16(b, ordinal);
        Put16(b, ordinal, Get16(b, ordinal + dir::kOrdinalEntrySize));
        Put16(b, ordinal + dir::kOrdinalEntrySize, firstOrdinal);
    };
    // An empty index together with kOk means the names are in order; with kCorrupt it means the
    // table could not be read.
    struct Row {
        const char* what;
        std::vector<std::string> exports;
        std::function<void(B&, const L&)> damage;
        std::optional<uint32_t> index;  // of the first name out of order
        std::string text = "";
        Status status = Status::kOk;
    };
    // Already in byte order, so a name's position in this list, in the name table and in the
    // address table is the same until a row swaps entries.
    const std::vector<std::string> engine = {"??0Kro_Channel@@QAE@XZ", "?DoEvent@Kro_Channel@@UAEXHK@Z",
                                             "?GetTimeStamp@Kro_Channel@@UAEKXZ",
                                             "?SaveChannel@Kro_Channel@@UAE_NAAVKroFileSaver@@@Z"};
    // Equal neighbours count as in order. The index is counted from 0 and the text from 1:
    // swapping entries 2 and 3 gives index 2 and a text saying "name 3".
    const Row rows[] = {
        {"sorted as a linker sorts them", engine, [](B&, const L&) {}, std::nullopt},
        {"upper case before lower case, '?' before letters", {"alpha", "Zeta", "?x", "_y"}, [](B&, const L&) {},
         std::nullopt},
        {"bytes past 0x7F after ASCII", {"a\xE9", "ab", "a"}, [](B&, const L&) {}, std::nullopt},
        {"a name twice", {"Same", "Same", "Other"}, [](B&, const L&) {}, std::nullopt},
        {"the last two swapped", engine, [&](B& b, const L& l) { swapNames(b, l, 2); }, 2,
         "the export names are not sorted: \"?SaveChannel@Kro_Channel@@UAE_NAAVKroFileSaver@@@Z\" (name 3) comes "
         "before \"?GetTimeStamp@Kro_Channel@@UAEKXZ\", so the loader's binary search can miss names"},
        {"the first two swapped, and the last two", engine,
         [&](B& b, const L& l) {
             // Two separate pairs are out of order now, 0 with 1 and 2 with 3; just the first may
             // be reported.
             swapNames(b, l, 0);
             swapNames(b, l, 2);
         },
         0, "\"?DoEvent@Kro_Channel@@UAEXHK@Z\" (name 1) comes before \"??0Kro_Channel@@QAE@XZ\""},
        {"in the order of case-blind names", {"alpha", "Zeta"}, [&](B& b, const L& l) { swapNames(b, l, 0); }, 0},
        {"signed bytes' order", {"a\xE9", "ab"}, [&](B& b, const L& l) { swapNames(b, l, 0); }, 0, "\"a\\xE9\" (name 1)"},
        {"the name table outside every section", engine,
         [](B& b, const L& l) { Put32(b, l.exportDirectory + dir::kAddressOfNames, 0x7FFF0000u); }, std::nullopt, "",
         Status::kCorrupt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        PeFixture library = SampleEngineLibrary();
        // Build sorts whatever names it is given, so an order the loader would not accept has to
        // come from the row's damage.
        library.exports = row.exports;
        PeFixture::Layout layout{};
        std::vector<uint8_t> file = library.Build(&layout);
        row.damage(file, layout);
        Image image;
        ASSERT_EQ(image.Open(file), Status::kOk);
        const std::optional<hst::pe::NamesOutOfOrder> unsorted = image.UnsortedExportNames();
        // Names out of order are a finding, not a failure to read, so Fault() stays at kOk for
        // them.
        EXPECT_EQ(image.Fault(), row.status);
        ASSERT_EQ(unsorted.has_value(), row.index.has_value()) << (unsorted ? unsorted->Text() : "");
        if (unsorted) {
            EXPECT_EQ(unsorted->index, *row.index);
            // The two names must really be in the wrong order, whatever the text says about them.
            EXPECT_GT(unsorted->first, unsorted->second);
            EXPECT_NE(unsorted->Text().find(row.text), std::string::npos) << unsorted->Text();
            // Out of order, but every name still resolves to its own export.
            for (size_t i = 0; i < row.exports.size(); ++i) {
                // Resolve therefore cannot depend on the table being sorted, as a binary search
                // would. The index is compared too, which shows that the swap kept each name with
                // its own function.
                const auto target = image.Resolve(row.exports[i]).target;
                ASSERT_TRUE(target);
                EXPECT_EQ(target->index, i);
            }
        }
    }
}

// The header fields the Windows loader checks before it maps an image, damaged one at a time on
// an image it accepts: each refusal named with its numbers, and nothing else.
TEST(PeImageTest, NamesEachHeaderFieldTheLoaderWouldRefuse) {
    using hst::pe::LoaderCheck;
    namespace opt = fmt::optional_header;
    namespace sec = fmt::section_header;
    using L = PeFixture::Layout;
    using B = std::vector<uint8_t>;
    // Makes a damage that overwrites one 32-bit field of the optional header. Field and value are
    // captured by copy, as the parameters are gone when the row runs.
    auto set = [](uint32_t field, uint32_t value) {
        return [=](B& b, const L& l) { Put32(b, l.optionalHeader + field, value); };
    };
    // Every section header at the tables' section's address.
    auto oneAddress = [](B& b, const L& l) {
        // The <= takes in the tables' own header, the last in the table. Its address is already
        // this one, so writing it again changes nothing.
        for (size_t header = l.sectionTable; header <= l.sectionHeader; header += sec::kSize) {
            Put32(b, header + sec::kVirtualAddress, l.sectionRva);
        }
    };
    // With leading sections the numbers in the texts shift: with one, .tiny is section 1 at 0x1000
    // and .rdata section 2 at 0x2000; with 95, the tables' section is number 96 at 0x61000.
    struct Row {
        const char* what;
        uint16_t leadingSections;
        std::function<void(B&, const L&)> damage;
        std::vector<std::pair<LoaderCheck, std::string>> faults;  // each check and a part of its text
    };
    // Overlap is judged on whole pages: a VirtualSize of 0x1001 at 0x1000 is rounded up to two
    // pages, so that section takes 0x1000 to 0x3000 and reaches the next one at 0x2000. Further
    // overlaps are counted in the first one's text, not listed as faults of their own.
    const Row rows[] = {
        {"as a linker writes it", 0, [](B&, const L&) {}, {}},
        {"with 95 more sections", 95, [](B&, const L&) {}, {}},
        {"SizeOfImage 0", 0, set(opt::kSizeOfImage, 0),
         {{LoaderCheck::kSizeOfImage, "SizeOfImage 0 is smaller than its sections, which end at 0x"}}},
        {"SizeOfHeaders past SizeOfImage", 0,
         [](B& b, const L& l) {
             // The file is made longer than the 0x3000 bytes of headers claimed below. Otherwise a
             // third fault, headers running past the end of the file, would join the two expected.
             b.resize(0x4000);
             Put32(b, l.optionalHeader + opt::kSizeOfHeaders, 0x3000);
         },
         {{LoaderCheck::kSizeOfHeaders, "SizeOfHeaders 0x3000 is larger than SizeOfImage 0x2000"},
          {LoaderCheck::kSizeOfHeaders, "SizeOfHeaders 0x3000 reaches into section 1 (.rdata) at 0x1000"}}},
        {"SizeOfImage short of the section's end", 0,
         [](B& b, const L& l) {
             // The section starts at 0x1000 and, with the size set below, ends at 0x1020, so an
             // image size of 0x1010 is 0x10 too small.
             Put32(b, l.optionalHeader + opt::kSizeOfImage, l.sectionRva + 0x10);
             Put32(b, l.sectionHeader + sec::kVirtualSize, 0x20);
         },
         {{LoaderCheck::kSizeOfImage, "SizeOfImage 0x1010 is smaller than its sections, which end at 0x1020"}}},
        {"SizeOfImage the section's unaligned end", 0,
         [](B& b, const L& l) {
             // Exactly the section's end, 0x1020. This is accepted, so the comparison is with the
             // end as it is, not rounded up to the next page at 0x2000.
             Put32(b, l.optionalHeader + opt::kSizeOfImage, l.sectionRva + 0x20);
             Put32(b, l.sectionHeader + sec::kVirtualSize, 0x20);
         },
         {}},
        {"SizeOfHeaders past the end of the file", 0, set(opt::kSizeOfHeaders, 0x1000),
         {{LoaderCheck::kSizeOfHeaders, "SizeOfHeaders 0x1000 runs past the end of the file (0x"}}},
        {"SizeOfHeaders into the first section", 0,
         [](B& b, const L& l) {
             // Long enough for 0x1200 bytes of headers, which are also less than SizeOfImage
             // 0x2000. What remains wrong is that they reach past the first section's start at
             // 0x1000.
             b.resize(0x3000);
             Put32(b, l.optionalHeader + opt::kSizeOfHeaders, 0x1200);
         },
         {{LoaderCheck::kSizeOfHeaders, "SizeOfHeaders 0x1200 reaches into section 1 (.rdata) at 0x1000"}}},
        {"SectionAlignment not a power of two", 0, set(opt::kSectionAlignment, 0x3000),
         {{LoaderCheck::kSectionAlignment, "SectionAlignment 0x3000 is not a power of two"}}},
        {"FileAlignment 0", 0, set(opt::kFileAlignment, 0),
         {{LoaderCheck::kFileAlignment, "FileAlignment 0 is not a power of two"}}},
        {"FileAlignment below 512", 0, set(opt::kFileAlignment, 0x100),
         {{LoaderCheck::kFileAlignment, "FileAlignment 0x100 is not from 0x200 to 0x10000"}}},
        {"FileAlignment above 64K and SectionAlignment", 0, set(opt::kFileAlignment, 0x20000),
         {{LoaderCheck::kSectionAlignment, "SectionAlignment 0x1000 is smaller than FileAlignment 0x20000"},
          {LoaderCheck::kFileAlignment, "FileAlignment 0x20000 is not from 0x200 to 0x10000"}}},
        {"both alignments 0x200, below a page", 0,
         [](B& b, const L& l) {
             // Below a page the two alignments have to be equal, and here they are. The section's
             // address 0x1000 is still a multiple of 0x200.
             Put32(b, l.optionalHeader + opt::kSectionAlignment, 0x200);
             Put32(b, l.optionalHeader + opt::kFileAlignment, 0x200);
         },
         {}},
        {"both alignments 0x20, below a page and 512", 0,
         [](B& b, const L& l) {
             // The lower limit of 0x200 for FileAlignment does not apply here: with
             // SectionAlignment below a page, being equal to it is what counts, and 0x20 is a
             // power of two.
             Put32(b, l.optionalHeader + opt::kSectionAlignment, 0x20);
             Put32(b, l.optionalHeader + opt::kFileAlignment, 0x20);
         },
         {}},
        {"SectionAlignment below a page, FileAlignment not it", 0, set(opt::kSectionAlignment, 0x800),
         {{LoaderCheck::kFileAlignment,
           "SectionAlignment 0x800 is below a page (0x1000), so FileAlignment must equal it, not 0x200"}}},
        {"a section off the SectionAlignment boundary", 0,
         [](B& b, const L& l) { Put32(b, l.sectionHeader + sec::kVirtualAddress, l.sectionRva + 0x100); },
         {{LoaderCheck::kSectionPlacement,
           "section 1 (.rdata) at 0x1100 is not on a SectionAlignment boundary (0x1000)"}}},
        {"two sections at one address", 1, oneAddress,
         {{LoaderCheck::kSectionOverlap, "section 2 (.rdata) at 0x2000 overlaps section 1 (.tiny), which takes "
                                         "0x2000 to 0x3000"}}},
        {"two sections whose pages overlap", 1,
         [](B& b, const L& l) { Put32(b, l.sectionTable + sec::kVirtualSize, 0x1001); },
         {{LoaderCheck::kSectionOverlap, "section 2 (.rdata) at 0x2000 overlaps section 1 (.tiny), which takes "
                                         "0x1000 to 0x3000"}}},
        {"96 sections at one address", 95, oneAddress,
         {{LoaderCheck::kSectionOverlap, "section 2 (.tiny) at 0x61000 overlaps section 1 (.tiny), which takes "
                                         "0x61000 to 0x62000; 94 more sections overlap another"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        PeFixture library = SampleEngineLibrary();
        library.leadingSections = row.leadingSections;
        PeFixture::Layout layout{};
        std::vector<uint8_t> file = library.Build(&layout);
        row.damage(file, layout);
        Image image;
        // Open accepts all these images. What the loader would refuse is reported by LoaderFaults
        // alone, so such a file can still be read and described.
        ASSERT_EQ(image.Open(file), Status::kOk);
        const std::vector<hst::pe::LoaderFault> faults = image.LoaderFaults();
        // All the texts together, so that a wrong number of faults shows which ones were reported.
        std::string all;
        for (const auto& fault : faults) {
            all += fault.text + "\n";
        }
        // An ASSERT, because the loop below indexes the row's list by the position in the image's.
        ASSERT_EQ(faults.size(), row.faults.size()) << all;
        for (size_t i = 0; i < faults.size(); ++i) {
            // Compared position by position, so a row must list its faults in the order
            // LoaderFaults gives them, as with SectionAlignment ahead of FileAlignment.
            EXPECT_EQ(faults[i].check, row.faults[i].first) << faults[i].text;
            EXPECT_NE(faults[i].text.find(row.faults[i].second), std::string::npos) << faults[i].text;
        }
    }
}
