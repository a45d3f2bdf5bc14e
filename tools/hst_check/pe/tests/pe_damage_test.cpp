// The damaged copies of the engine check's cases, made from a library built in memory: each must
// show the reader its one damage, every other export resolving as in the library itself.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "PeDamage.h"
#include "PeFixture.h"
#include "PeImage.h"

namespace {

using hst::pe::ExportFault;
using hst::pe::Image;
using hst::pe::LoaderCheck;
using hst::pe::Status;

// The one export that gets damaged. DamagedCopies takes it as its target and the expected
// forwarder text below is built from it, so both follow this constant.
const std::string kSave(pe_damage::kExportTheTrialNeverCalls);

PeFixture Library() {
    PeFixture library = SampleEngineLibrary();
    // Five exports replace the sample's three. SetChannelName sorts last among the other four, so
    // it is the name that can stand at index 3 ahead of kSave in the unsorted copy.
    library.exports = {"??0Kro_Channel@@QAE@XZ", "?DoEvent@Kro_Channel@@UAEXHK@Z", kSave,
                       "?GetTimeStamp@Kro_Channel@@UAEKXZ", "?SetChannelName@Kro_Channel@@QAEXPBD@Z"};
    return library;
}

TEST(PeDamageTest, EachCopyShowsItsOneDamage) {
    const std::vector<uint8_t> library = Library().Build();
    Image original;
    ASSERT_EQ(original.Open(library), Status::kOk);
    ASSERT_TRUE(original.LoaderFaults().empty());

    // The defaults describe a copy with nothing to see, so each row below gives just what its
    // damage changes.
    struct Expected {
        ExportFault fault = ExportFault::kNone;      // the damaged export's
        std::string forwardedTo = "";                // its forwarder's file and name
        std::optional<uint32_t> unsortedAt = std::nullopt;
        std::optional<LoaderCheck> loader = std::nullopt;
        std::string loaderText = "";
    };
    // Keyed by the copy's folder. The overlap text names one pair and counts the rest: section 3
    // and 93 more make 94 overlapping sections, reported as a single fault.
    const std::map<std::string, Expected> expected = {
        {"export_ordinal_out_of_range", {ExportFault::kOrdinalOutOfRange}},
        {"export_forwarded_to_missing_dll", {ExportFault::kNone, "HstNoSuchLibrary.dll!" + kSave}},
        {"export_address_zero", {ExportFault::kAddressZero}},
        {"export_names_unsorted", {ExportFault::kNone, "", 3}},
        {"sections_at_one_address",
         {ExportFault::kNone, "", std::nullopt, LoaderCheck::kSectionOverlap,
          "section 3 (.hst) at 0x2000 overlaps section 2 (.hst), which takes 0x2000 to 0x3000; 93 more sections"}},
        {"size_of_image_zero",
         {ExportFault::kNone, "", std::nullopt, LoaderCheck::kSizeOfImage, "SizeOfImage 0 is smaller than its sections"}},
    };
    const std::vector<pe_damage::DamagedCopy> copies = pe_damage::DamagedCopies(library, kSave);
    ASSERT_EQ(copies.size(), expected.size());
    for (const pe_damage::DamagedCopy& copy : copies) {
        SCOPED_TRACE(copy.folder);
        // Stops at an unknown folder, for which at() on the next line would throw.
        ASSERT_EQ(expected.count(copy.folder), 1u);
        const Expected& want = expected.at(copy.folder);
        Image image;
        ASSERT_EQ(image.Open(copy.bytes), Status::kOk);
        // The temporary fixture lives as long as the loop, because the loop binds directly to a
        // member of it.
        for (const std::string& name : Library().exports) {
            const auto target = image.Resolve(name).target;
            const auto before = original.Resolve(name).target;
            ASSERT_TRUE(target) << name;
            // Compared with the undamaged library, so damage that spills into a neighbouring entry
            // fails here.
            if (name != kSave) {
                EXPECT_EQ(target->fault, ExportFault::kNone) << name;
                EXPECT_EQ(target->rva, before->rva) << name;
                EXPECT_EQ(target->index, before->index) << name;
                continue;
            }
            EXPECT_EQ(target->fault, want.fault) << target->FaultText();
            EXPECT_EQ(target->forwarder.has_value(), !want.forwardedTo.empty());
            if (target->forwarder) {
                EXPECT_EQ(target->forwarder->DllFile() + "!" + std::string(target->forwarder->name), want.forwardedTo);
            }
        }
        const auto unsorted = image.UnsortedExportNames();
        ASSERT_EQ(unsorted.has_value(), want.unsortedAt.has_value());
        if (unsorted) {
            EXPECT_EQ(unsorted->index, *want.unsortedAt);
            EXPECT_EQ(unsorted->second, kSave);
        }
        const std::vector<hst::pe::LoaderFault> faults = image.LoaderFaults();
        // Exactly one loader fault, or none: a header change that also trips a second check fails
        // the row.
        ASSERT_EQ(faults.size(), want.loader ? 1u : 0u) << (faults.empty() ? "" : faults.front().text);
        if (want.loader) {
            EXPECT_EQ(faults.front().check, *want.loader);
            EXPECT_NE(faults.front().text.find(want.loaderText), std::string::npos) << faults.front().text;
        }
        // Fault() reports tables that cannot be read; an export or header field that reads but is
        // wrong leaves it at kOk.
        EXPECT_EQ(image.Fault(), Status::kOk);
    }
}

TEST(PeDamageTest, ALibraryWithoutTheExportIsRefused) {
    // The sample library has three exports and kSave is not among them; the two bytes below are no
    // readable image at all.
    EXPECT_THROW(pe_damage::DamagedCopies(SampleEngineLibrary().Build(), kSave), std::runtime_error);
    EXPECT_THROW(pe_damage::DamagedCopies({'M', 'Z'}, kSave), std::runtime_error);
}

}  // namespace
