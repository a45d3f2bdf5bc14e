#include "PeDamage.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "PeFixture.h"
#include "PeFormat.h"

namespace pe_damage {

namespace {

namespace fmt = hst::pe::format;
namespace sec = fmt::section_header;
namespace dir = fmt::export_directory;
namespace opt = fmt::optional_header;

constexpr uint16_t kSectionsAtOneAddress = 96;

[[noreturn]] void Refuse(const std::string& why) { throw std::runtime_error(why); }

uint32_t AlignUp(uint64_t value, uint32_t alignment) {
    return static_cast<uint32_t>((value + alignment - 1) / alignment * alignment);
}

// A linked image's headers, as the damages need them.
struct Headers {
    size_t fileHeader;
    size_t optionalHeader;
    size_t sectionTable;
    uint16_t sectionCount;
    uint32_t sectionAlignment;
    uint32_t fileAlignment;

    explicit Headers(const std::vector<uint8_t>& image) {
        if (image.size() < fmt::dos_header::kSize || Get16(image, fmt::dos_header::kMagic) != fmt::dos_header::kMagicValue) {
            Refuse("not a PE image");
        }
        fileHeader = Get32(image, fmt::dos_header::kPeOffset) + size_t{fmt::kPeSignatureSize};
        optionalHeader = fileHeader + fmt::file_header::kSize;
        if (optionalHeader + opt::kDataDirectories > image.size()) {
            Refuse("headers cut short");
        }
        sectionCount = Get16(image, fileHeader + fmt::file_header::kNumberOfSections);
        sectionTable = optionalHeader + Get16(image, fileHeader + fmt::file_header::kSizeOfOptionalHeader);
        sectionAlignment = Get32(image, optionalHeader + opt::kSectionAlignment);
        fileAlignment = Get32(image, optionalHeader + opt::kFileAlignment);
        if (sectionTable + sec::kSize * size_t{sectionCount} > image.size() || sectionAlignment == 0 ||
            fileAlignment == 0) {
            Refuse("headers cut short");
        }
    }
    size_t Section(uint16_t index) const { return sectionTable + sec::kSize * size_t{index}; }
};

// The file offset of 'rva' in the image's sections.
size_t Offset(const std::vector<uint8_t>& image, const Headers& headers, uint32_t rva) {
    for (uint16_t i = 0; i < headers.sectionCount; ++i) {
        const size_t header = headers.Section(i);
        const uint32_t start = Get32(image, header + sec::kVirtualAddress);
        if (rva >= start && rva - start < Get32(image, header + sec::kSizeOfRawData)) {
            return Get32(image, header + sec::kPointerToRawData) + size_t{rva - start};
        }
    }
    Refuse("an address in no section");
}

// The export tables of an image and where 'name' is in them.
struct Exports {
    uint32_t directoryRva;
    uint32_t directorySize;
    size_t directory;
    uint32_t count;      // NumberOfFunctions
    uint32_t nameCount;
    size_t addresses;
    size_t names;
    size_t ordinals;
    uint32_t nameIndex;  // the damaged export's
    uint16_t index;      // its index in the address table

    Exports(const std::vector<uint8_t>& image, const Headers& headers, std::string_view name) {
        const size_t entry = DataDirectoryAt(image, fmt::data_directory::kExportTable);
        directoryRva = Get32(image, entry + fmt::data_directory::kVirtualAddress);
        directorySize = Get32(image, entry + fmt::data_directory::kSize);
        directory = Offset(image, headers, directoryRva);
        count = Get32(image, directory + dir::kNumberOfFunctions);
        nameCount = Get32(image, directory + dir::kNumberOfNames);
        addresses = Offset(image, headers, Get32(image, directory + dir::kAddressOfFunctions));
        names = Offset(image, headers, Get32(image, directory + dir::kAddressOfNames));
        ordinals = Offset(image, headers, Get32(image, directory + dir::kAddressOfNameOrdinals));
        std::optional<uint32_t> found;
        for (uint32_t i = 0; i < nameCount && !found; ++i) {
            if (NameAt(image, headers, i) == name) {
                found = i;
            }
        }
        if (!found || nameCount < 2) {
            Refuse("the library does not export " + std::string(name) + " among other names");
        }
        nameIndex = *found;
        index = Get16(image, ordinals + dir::kOrdinalEntrySize * nameIndex);
    }
    std::string NameAt(const std::vector<uint8_t>& image, const Headers& headers, uint32_t i) const {
        const size_t at = Offset(image, headers, Get32(image, names + dir::kNameEntrySize * i));
        const auto end = std::find(image.begin() + static_cast<std::ptrdiff_t>(at), image.end(), 0);
        return std::string(image.begin() + static_cast<std::ptrdiff_t>(at), end);
    }
    size_t Address(uint32_t i) const { return addresses + dir::kAddressEntrySize * i; }
};

// Adds a section of initialised data at the end of the image and of the file; its RVA. The
// section table must have room for its header before the first section's data.
uint32_t AddSection(std::vector<uint8_t>& image, const Headers& headers, std::string_view name,
                    const std::vector<uint8_t>& data) {
    const size_t header = headers.Section(headers.sectionCount);
    const uint32_t sizeOfHeaders = Get32(image, headers.optionalHeader + opt::kSizeOfHeaders);
    if (header + sec::kSize > sizeOfHeaders) {
        Refuse("no room in the headers for another section");
    }
    const uint32_t sizeOfImage = Get32(image, headers.optionalHeader + opt::kSizeOfImage);
    const uint32_t rva = AlignUp(sizeOfImage, headers.sectionAlignment);
    const uint32_t rawOffset = AlignUp(image.size(), headers.fileAlignment);
    const uint32_t rawSize = AlignUp(data.size(), headers.fileAlignment);
    image.resize(rawOffset + size_t{rawSize}, 0);
    std::copy(data.begin(), data.end(), image.begin() + rawOffset);
    std::fill(image.begin() + static_cast<std::ptrdiff_t>(header),
              image.begin() + static_cast<std::ptrdiff_t>(header + sec::kSize), 0);
    std::copy(name.begin(), name.end(), image.begin() + static_cast<std::ptrdiff_t>(header + sec::kName));
    Put32(image, header + sec::kVirtualSize, static_cast<uint32_t>(data.size()));
    Put32(image, header + sec::kVirtualAddress, rva);
    Put32(image, header + sec::kSizeOfRawData, rawSize);
    Put32(image, header + sec::kPointerToRawData, rawOffset);
    Put32(image, header + sec::kCharacteristics, sec::kReadableData);
    Put16(image, headers.fileHeader + fmt::file_header::kNumberOfSections,
          static_cast<uint16_t>(headers.sectionCount + 1));
    Put32(image, headers.optionalHeader + opt::kSizeOfImage,
          rva + AlignUp(data.size(), headers.sectionAlignment));
    return rva;
}

// The export tables rebuilt in a section of their own, the same but for the one export, whose
// address becomes a forwarder string there: a forwarder must lie inside the export directory,
// and the linker's one has no room for another string.
std::vector<uint8_t> Forwarded(const std::vector<uint8_t>& library, std::string_view name) {
    std::vector<uint8_t> image = library;
    const Headers headers(image);
    const Exports exports(image, headers, name);
    const uint32_t rva = AlignUp(Get32(image, headers.optionalHeader + opt::kSizeOfImage), headers.sectionAlignment);
    std::vector<uint8_t> data(dir::kSize, 0);
    auto reserve = [&](size_t size) {
        const size_t at = data.size();
        data.resize(at + size, 0);
        return at;
    };
    auto addString = [&](std::string_view text) {
        const size_t at = reserve(text.size() + 1);
        std::copy(text.begin(), text.end(), data.begin() + static_cast<std::ptrdiff_t>(at));
        return rva + static_cast<uint32_t>(at);
    };
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(exports.directory), dir::kSize, data.begin());
    const size_t addresses = reserve(dir::kAddressEntrySize * size_t{exports.count});
    const size_t names = reserve(dir::kNameEntrySize * size_t{exports.nameCount});
    const size_t ordinals = reserve(dir::kOrdinalEntrySize * size_t{exports.nameCount});
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(exports.addresses), dir::kAddressEntrySize * exports.count,
                data.begin() + static_cast<std::ptrdiff_t>(addresses));
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(exports.ordinals), dir::kOrdinalEntrySize * exports.nameCount,
                data.begin() + static_cast<std::ptrdiff_t>(ordinals));
    const size_t moduleName = Offset(image, headers, Get32(image, exports.directory + dir::kName));
    const auto moduleEnd = std::find(image.begin() + static_cast<std::ptrdiff_t>(moduleName), image.end(), 0);
    Put32(data, dir::kName, addString(std::string(image.begin() + static_cast<std::ptrdiff_t>(moduleName), moduleEnd)));
    for (uint32_t i = 0; i < exports.nameCount; ++i) {
        Put32(data, names + dir::kNameEntrySize * i, addString(exports.NameAt(image, headers, i)));
    }
    Put32(data, addresses + dir::kAddressEntrySize * size_t{exports.index},
          addString(std::string(kMissingDll) + "." + std::string(name)));
    Put32(data, dir::kAddressOfFunctions, rva + static_cast<uint32_t>(addresses));
    Put32(data, dir::kAddressOfNames, rva + static_cast<uint32_t>(names));
    Put32(data, dir::kAddressOfNameOrdinals, rva + static_cast<uint32_t>(ordinals));
    if (AddSection(image, headers, ".edata", data) != rva) {
        Refuse("the added section is not where its tables were laid out");
    }
    PutDirectory(image, fmt::data_directory::kExportTable, rva, static_cast<uint32_t>(data.size()));
    return image;
}

// Sections added up to 96 in all, each of a page at one address past the image. Their headers need
// more room than the headers have: the sections' data moves back in the file, whole
// FileAlignment units, with every file offset that points at it.
std::vector<uint8_t> SectionsAtOneAddress(const std::vector<uint8_t>& library) {
    std::vector<uint8_t> image = library;
    const Headers headers(image);
    if (headers.sectionCount >= kSectionsAtOneAddress) {
        Refuse("the library has 96 sections already");
    }
    const size_t tableEnd = headers.Section(kSectionsAtOneAddress);
    uint32_t firstData = static_cast<uint32_t>(image.size());
    for (uint16_t i = 0; i < headers.sectionCount; ++i) {
        const uint32_t raw = Get32(image, headers.Section(i) + sec::kPointerToRawData);
        if (raw != 0) {
            firstData = std::min(firstData, raw);
        }
    }
    const uint32_t shift = tableEnd > firstData ? AlignUp(tableEnd - firstData, headers.fileAlignment) : 0;
    image.insert(image.begin() + firstData, shift, 0);
    for (uint16_t i = 0; i < headers.sectionCount; ++i) {
        const size_t raw = headers.Section(i) + sec::kPointerToRawData;
        if (Get32(image, raw) != 0) {
            Put32(image, raw, Get32(image, raw) + shift);
        }
    }
    // The debug directory's entries address their data by file offset as well.
    const size_t debug = DataDirectoryAt(image, fmt::data_directory::kDebug);
    const uint32_t debugRva = Get32(image, debug + fmt::data_directory::kVirtualAddress);
    const uint32_t debugSize = Get32(image, debug + fmt::data_directory::kSize);
    if (debugRva != 0) {
        const size_t entries = Offset(image, headers, debugRva);
        for (size_t entry = entries; entry + fmt::debug_directory::kSize <= entries + debugSize;
             entry += fmt::debug_directory::kSize) {
            const size_t raw = entry + fmt::debug_directory::kPointerToRawData;
            if (Get32(image, raw) >= firstData) {
                Put32(image, raw, Get32(image, raw) + shift);
            }
        }
    }
    const uint32_t sizeOfImage = Get32(image, headers.optionalHeader + opt::kSizeOfImage);
    const uint32_t address = AlignUp(sizeOfImage, headers.sectionAlignment);
    for (uint16_t i = headers.sectionCount; i < kSectionsAtOneAddress; ++i) {
        const size_t header = headers.Section(i);
        const std::string_view name = ".hst";
        std::copy(name.begin(), name.end(), image.begin() + static_cast<std::ptrdiff_t>(header + sec::kName));
        Put32(image, header + sec::kVirtualSize, headers.sectionAlignment);
        Put32(image, header + sec::kVirtualAddress, address);
        Put32(image, header + sec::kCharacteristics, sec::kReadableData);
    }
    Put16(image, headers.fileHeader + fmt::file_header::kNumberOfSections, kSectionsAtOneAddress);
    Put32(image, headers.optionalHeader + opt::kSizeOfImage, address + headers.sectionAlignment);
    return image;
}

}  // namespace

std::vector<DamagedCopy> DamagedCopies(const std::vector<uint8_t>& library, std::string_view exportName) {
    const Headers headers(library);
    const Exports exports(library, headers, exportName);
    std::vector<DamagedCopy> copies;
    auto copy = [&](std::string folder, std::string what, auto damage) {
        std::vector<uint8_t> bytes = library;
        damage(bytes);
        copies.push_back({std::move(folder), std::move(what), std::move(bytes)});
    };
    const std::string name(exportName);
    copy("export_ordinal_out_of_range", name + "'s ordinal 0xFFFF", [&](std::vector<uint8_t>& b) {
        Put16(b, exports.ordinals + dir::kOrdinalEntrySize * exports.nameIndex, 0xFFFF);
    });
    copies.push_back({"export_forwarded_to_missing_dll",
                      name + " forwarded to " + std::string(kMissingDll) + ".dll, which no folder holds",
                      Forwarded(library, exportName)});
    copy("export_address_zero", name + "'s address 0",
         [&](std::vector<uint8_t>& b) { Put32(b, exports.Address(exports.index), 0); });
    copy("export_names_unsorted", name + " out of its place in the name table", [&](std::vector<uint8_t>& b) {
        const uint32_t first = exports.nameIndex + 1 < exports.nameCount ? exports.nameIndex : exports.nameIndex - 1;
        const size_t namesAt = exports.names + dir::kNameEntrySize * first;
        const size_t ordinalsAt = exports.ordinals + dir::kOrdinalEntrySize * first;
        const uint32_t name = Get32(b, namesAt);
        Put32(b, namesAt, Get32(b, namesAt + dir::kNameEntrySize));
        Put32(b, namesAt + dir::kNameEntrySize, name);
        const uint16_t ordinal = Get16(b, ordinalsAt);
        Put16(b, ordinalsAt, Get16(b, ordinalsAt + dir::kOrdinalEntrySize));
        Put16(b, ordinalsAt + dir::kOrdinalEntrySize, ordinal);
    });
    copies.push_back({"sections_at_one_address", "96 sections, those added all at one address",
                      SectionsAtOneAddress(library)});
    copy("size_of_image_zero", "SizeOfImage 0",
         [&](std::vector<uint8_t>& b) { Put32(b, headers.optionalHeader + opt::kSizeOfImage, 0); });
    return copies;
}

}  // namespace pe_damage
