// Copies of a linked DLL damaged in one way each, for the engine check's cases: the export
// damages change one export only (one that the check's trial never calls, so that only a check
// of the tables can find them), the header damages one field or the section table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pe_damage {

// The stand-in's export that the damaged copies change: Kro_Channel::SaveChannel, which the trial
// never calls.
inline constexpr std::string_view kExportTheTrialNeverCalls = "?SaveChannel@Kro_Channel@@UAE_NAAVKroFileSaver@@@Z";
// The DLL that the forwarded copy's export names, which no engine folder holds.
inline constexpr std::string_view kMissingDll = "HstNoSuchLibrary";

struct DamagedCopy {
    std::string folder;  // a folder name of its own for the copy
    std::string what;    // the damage, for a person
    std::vector<uint8_t> bytes;
};

// The copies of 'library', each damaged in one way:
//   export_ordinal_out_of_range      the export's entry in the name ordinal table is 0xFFFF
//   export_forwarded_to_missing_dll  the export forwarded to kMissingDll (the export tables
//                                    rebuilt, the same but for it, in a section added at the end)
//   export_address_zero              the export's entry in the export address table is 0
//   export_names_unsorted            the export's name swapped with the next one (the last: with
//                                    the one before) in the name table, ordinals with them
//   sections_at_one_address          sections added up to 96, all at one address past the image
//                                    (the image's data moved back for their headers)
//   size_of_image_zero               SizeOfImage 0
// Throws std::runtime_error when the library has no such export, or no room or layout for a
// damage.
std::vector<DamagedCopy> DamagedCopies(const std::vector<uint8_t>& library, std::string_view exportName);

}  // namespace pe_damage
