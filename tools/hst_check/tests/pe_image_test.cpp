#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "PeFixture.h"
#include "PeImage.h"

// Statuses shown by their text in failures.
void PrintTo(PeStatus status, std::ostream* out) { *out << PeStatusText(status); }

namespace {

struct Tables {
    std::vector<std::string> imports;  // "dll!name"
    std::vector<std::string> exports;
    PeStatus importStatus;
    PeStatus exportStatus;
};

Tables ReadTables(const PeImage& image) {
    Tables tables;
    tables.importStatus = image.ForEachImport(
        [](void* context, const char* dll, const char* name, uint16_t) {
            static_cast<Tables*>(context)->imports.push_back(std::string(dll) + "!" + (name ? name : "#"));
            return true;
        },
        &tables);
    tables.exportStatus = image.ForEachExport(
        [](void* context, const char* name) {
            static_cast<Tables*>(context)->exports.push_back(name);
            return true;
        },
        &tables);
    return tables;
}

TEST(PeImageTest, ReadsTheTablesALinkerWrites) {
    const std::vector<uint8_t> file = SampleModule().Build();
    PeImage image;
    ASSERT_EQ(image.Open(file.data(), file.size()), PeStatus::kOk);
    EXPECT_EQ(image.Machine(), 0x14C);
    const Tables tables = ReadTables(image);
    EXPECT_EQ(tables.importStatus, PeStatus::kOk);
    EXPECT_EQ(tables.exportStatus, PeStatus::kOk);
    EXPECT_EQ(tables.imports, (std::vector<std::string>{
                                  "Velkor.dll!??0Kro_Channel@@QAE@XZ", "Velkor.dll!?DoEvent@Kro_Channel@@UAEXHK@Z",
                                  "Velkor.dll!?GetTimeStamp@Kro_Channel@@UAEKXZ",
                                  "KERNEL32.dll!QueryPerformanceCounter", "KERNEL32.dll!GetTickCount",
                                  "msvcrt.dll!??2@YAPAXI@Z", "msvcrt.dll!??3@YAXPAX@Z"}));
    EXPECT_EQ(tables.exports, (std::vector<std::string>{"GetType", "InitDLL"}));
    EXPECT_STREQ(image.ExportedModuleName(), "F9388FDD-EEEA-459F-9246-E7AC017E0062.dll");
}

// Each case damages the sample module in one way. Open must give its status; when the headers
// still read, the table that was damaged must give its status, the other must read whole, and the
// image's fault must be the first status other than kOk.
struct Damage {
    const char* what;
    std::function<void(std::vector<uint8_t>&, const PeFixture::Layout&)> apply;
    PeStatus open;
    PeStatus imports = PeStatus::kOk;
    PeStatus exports = PeStatus::kOk;
    // What the export directory names the module, or null where that name cannot be read.
    const char* exportedName = "F9388FDD-EEEA-459F-9246-E7AC017E0062.dll";
    int importsBefore = -1;  // where given, the imports visited before the status
};

TEST(PeImageTest, DamagedFilesGiveAStatusNeverAReadOutside) {
    using L = PeFixture::Layout;
    using B = std::vector<uint8_t>;
    const Damage cases[] = {
        {"an empty file", [](B& b, const L&) { b.clear(); }, PeStatus::kNotPe},
        {"a text file", [](B& b, const L&) { b.assign({'t', 'e', 'x', 't', '\n'}); }, PeStatus::kNotPe},
        {"MZ cut before the PE header's offset", [](B& b, const L&) { b.resize(0x20); }, PeStatus::kTruncated},
        {"the PE header's offset past the end", [](B& b, const L&) { Put32(b, 0x3C, 0xFFFFFFF0u); }, PeStatus::kNotPe},
        {"no PE signature", [](B& b, const L& l) { Put32(b, l.fileHeader - 4, 0); }, PeStatus::kNotPe},
        {"a 64-bit machine", [](B& b, const L& l) { Put16(b, l.fileHeader, 0x8664); }, PeStatus::kNot32Bit},
        {"a PE32+ optional header", [](B& b, const L& l) { Put16(b, l.fileHeader + 20, 0x20B); }, PeStatus::kNot32Bit},
        {"an optional header too short for its directories",
         [](B& b, const L& l) { Put16(b, l.fileHeader + 16, 64); }, PeStatus::kCorrupt},
        {"cut inside the section table", [](B& b, const L& l) { b.resize(l.sectionHeader + 20); },
         PeStatus::kTruncated},
        {"cut inside the section's data", [](B& b, const L& l) { b.resize(l.sectionData + 0x40); },
         PeStatus::kTruncated},
        {"an absurd number of sections", [](B& b, const L& l) { Put16(b, l.fileHeader + 2, 0xFFFF); },
         PeStatus::kCorrupt},
        {"raw data placed past the end", [](B& b, const L& l) { Put32(b, l.sectionHeader + 20, 0xFFFFFF00u); },
         PeStatus::kTruncated},
        {"export names array outside any section",
         [](B& b, const L& l) { Put32(b, l.exportDirectory + 32, 0x00900000u); }, PeStatus::kOk, PeStatus::kOk,
         PeStatus::kCorrupt},
        {"more export names than the section holds",
         [](B& b, const L& l) { Put32(b, l.exportDirectory + 24, 60000); }, PeStatus::kOk, PeStatus::kOk,
         PeStatus::kCorrupt},
        {"an export name running to the end of the section",
         [](B& b, const L& l) {
             const uint32_t end = PeFixture::kSectionRva + static_cast<uint32_t>(b.size() - l.sectionData);
             Put32(b, l.exportDirectory + 12, end - 4);  // the module's own name
             for (size_t i = b.size() - 4; i < b.size(); ++i) {
                 b[i] = 'A';
             }
             uint32_t names = 0;
             for (int i = 0; i < 4; ++i) {
                 names |= static_cast<uint32_t>(b[l.exportDirectory + 32 + static_cast<size_t>(i)]) << (8 * i);
             }
             Put32(b, l.sectionData + (names - PeFixture::kSectionRva), end - 4);
         },
         PeStatus::kOk, PeStatus::kOk, PeStatus::kCorrupt, nullptr},
        {"an imported DLL's name outside any section",
         [](B& b, const L& l) { Put32(b, l.importDescriptors + 12, 0xFFFFFFF0u); }, PeStatus::kOk,
         PeStatus::kCorrupt},
        {"import thunks at an address that wraps around",
         [](B& b, const L& l) {
             Put32(b, l.importDescriptors, 0xFFFFFFFEu);
             Put32(b, l.importDescriptors + 16, 0xFFFFFFFEu);
         },
         PeStatus::kOk, PeStatus::kCorrupt},
        {"import descriptors sharing one huge array of thunks",
         [](B& b, const L&) { b = SharedThunksImage(4096, 65535, 4095); }, PeStatus::kOk, PeStatus::kTooLarge,
         PeStatus::kTooLarge, nullptr},
        {"a second imported DLL's name outside any section",
         [](B& b, const L& l) { Put32(b, l.importDescriptors + 20 + 12, 0xFFFFFFF0u); }, PeStatus::kOk,
         PeStatus::kCorrupt, PeStatus::kOk, "F9388FDD-EEEA-459F-9246-E7AC017E0062.dll", 3},
        {"an import table without its closing entry",
         [](B& b, const L& l) {
             for (size_t at = l.importDescriptors; at < b.size(); ++at) {
                 b[at] = 0x10;
             }
         },
         PeStatus::kOk, PeStatus::kCorrupt},
    };
    std::vector<uint8_t> sample = SampleModule().Build();
    PeImage sampleImage;
    ASSERT_EQ(sampleImage.Open(sample.data(), sample.size()), PeStatus::kOk);
    const Tables whole = ReadTables(sampleImage);
    for (const Damage& damage : cases) {
        SCOPED_TRACE(damage.what);
        PeFixture::Layout layout{};
        std::vector<uint8_t> file = SampleModule().Build(&layout);
        damage.apply(file, layout);
        // A copy of exactly the file's size, so that AddressSanitizer sees any read past its end.
        std::vector<uint8_t> exact(file);
        exact.shrink_to_fit();
        PeImage image;
        const PeStatus opened = image.Open(exact.data(), exact.size());
        EXPECT_EQ(opened, damage.open);
        if (opened != PeStatus::kOk) {
            continue;
        }
        const Tables tables = ReadTables(image);
        EXPECT_EQ(tables.importStatus, damage.imports);
        EXPECT_EQ(tables.exportStatus, damage.exports);
        EXPECT_EQ(image.Fault(), damage.imports != PeStatus::kOk ? damage.imports : damage.exports);
        if (damage.imports == PeStatus::kOk) {
            EXPECT_EQ(tables.imports, whole.imports);
        }
        if (damage.exports == PeStatus::kOk) {
            EXPECT_EQ(tables.exports, whole.exports);
        }
        if (damage.importsBefore >= 0) {
            EXPECT_EQ(tables.imports.size(), static_cast<size_t>(damage.importsBefore));
        }
        EXPECT_STREQ(image.ExportedModuleName(), damage.exportedName);
    }
}

TEST(PeImageTest, ImportsByOrdinalHaveNoName) {
    PeFixture::Layout layout{};
    std::vector<uint8_t> file = SampleModule().Build(&layout);
    uint32_t thunks = 0;
    for (int i = 0; i < 4; ++i) {
        thunks |= static_cast<uint32_t>(file[layout.importDescriptors + static_cast<size_t>(i)]) << (8 * i);
    }
    Put32(file, layout.sectionData + (thunks - PeFixture::kSectionRva), 0x80000007u);
    PeImage image;
    ASSERT_EQ(image.Open(file.data(), file.size()), PeStatus::kOk);
    const Tables tables = ReadTables(image);
    ASSERT_EQ(tables.importStatus, PeStatus::kOk);
    EXPECT_EQ(tables.imports.front(), "Velkor.dll!#");
}

}  // namespace
