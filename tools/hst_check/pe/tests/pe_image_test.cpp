#include <gtest/gtest.h>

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
struct Damage {
    const char* what;
    std::function<void(std::vector<uint8_t>&, const PeFixture::Layout&)> apply;
    Status open;
    Status imports = Status::kOk;
    Status exports = Status::kOk;
    // What the export directory names the module, or nothing where that name cannot be read.
    std::optional<std::string_view> exportedName = "F9388FDD-EEEA-459F-9246-E7AC017E0062.dll";
    int importsBefore = -1;  // where given, the imports visited before the status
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
             const uint32_t end = PeFixture::kSectionRva + static_cast<uint32_t>(b.size() - l.sectionData);
             Put32(b, l.exportDirectory + fmt::export_directory::kName, end - 4);
             for (size_t i = b.size() - 4; i < b.size(); ++i) {
                 b[i] = 'A';
             }
             const uint32_t names = Get32(b, l.exportDirectory + fmt::export_directory::kAddressOfNames);
             Put32(b, l.sectionData + (names - PeFixture::kSectionRva), end - 4);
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
         Status::kCorrupt, Status::kOk, "F9388FDD-EEEA-459F-9246-E7AC017E0062.dll", 3},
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
        if (damage.imports == Status::kOk) {
            EXPECT_EQ(tables.imports, whole.imports);
        }
        if (damage.exports == Status::kOk) {
            EXPECT_EQ(tables.exports, whole.exports);
        }
        if (damage.importsBefore >= 0) {
            EXPECT_EQ(tables.imports.size(), static_cast<size_t>(damage.importsBefore));
        }
        EXPECT_EQ(image.ExportedModuleName(), damage.exportedName);
    }
}

TEST(PeImageTest, ImportsByOrdinalHaveNoName) {
    PeFixture::Layout layout{};
    std::vector<uint8_t> file = SampleModule().Build(&layout);
    const uint32_t thunks = Get32(file, layout.importDescriptors + fmt::import_descriptor::kOriginalFirstThunk);
    Put32(file, layout.sectionData + (thunks - PeFixture::kSectionRva), fmt::thunk::kOrdinalFlag | 7);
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
    const auto offsetOf = [&](uint32_t rva) { return layout.sectionData + (rva - PeFixture::kSectionRva); };
    const uint32_t functions = Get32(file, layout.exportDirectory + dir::kAddressOfFunctions);
    const uint32_t ordinals = Get32(file, layout.exportDirectory + dir::kAddressOfNameOrdinals);
    const uint32_t directoryRva = static_cast<uint32_t>(PeFixture::kSectionRva + layout.exportDirectory - layout.sectionData);
    Put32(file, offsetOf(functions), 0x3000);
    Put32(file, offsetOf(functions) + 4, directoryRva + 8);
    Put32(file, offsetOf(functions) + 8, 0x5000);
    // The names' ordinals crossed: the first name is function 2, the last function 0.
    Put16(file, offsetOf(ordinals), 2);
    Put16(file, offsetOf(ordinals) + 4, 0);

    const auto read = [](const std::vector<uint8_t>& bytes, std::vector<std::string>& seen) {
        Image image;
        EXPECT_EQ(image.Open(bytes), Status::kOk);
        const Status status = image.ForEachExportAddress([&](const hst::pe::ExportAddress& entry) {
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
    Put16(pastTheTable, offsetOf(ordinals) + 2, 3);  // three functions: 0 to 2
    seen.clear();
    EXPECT_EQ(read(pastTheTable, seen), Status::kCorrupt);
    EXPECT_EQ(seen, (std::vector<std::string>{"??0Kro_Channel@@QAE@XZ@5000"}));

    std::vector<uint8_t> ordinalsOutside = file;
    Put32(ordinalsOutside, layout.exportDirectory + dir::kAddressOfNameOrdinals, 0x7FFF0000);
    seen.clear();
    EXPECT_EQ(read(ordinalsOutside, seen), Status::kCorrupt);
    EXPECT_TRUE(seen.empty());
}

}  // namespace
