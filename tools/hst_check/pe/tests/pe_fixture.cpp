/*
 * Builds small PE images in memory, byte by byte, for tests to read or to damage. Build appends
 * code, export tables and import tables to a Section, which hands out offsets and turns them into
 * RVAs, and then writes the headers around the finished bytes. The Layout it can fill tells a
 * caller where each table landed in the file, so that the Put and Get functions can change single
 * fields afterwards. The sample functions just fill a PeFixture's fields, while SharedThunksImage
 * appends further tables to an image already built and moves the import directory to them.
 */
#include "PeFixture.h"

#include <algorithm>

#include "PeFormat.h"

namespace fmt = hst::pe::format;

namespace {

// The PE signature follows the DOS header directly, with no stub program in between.
constexpr size_t kPeHeader = fmt::dos_header::kSize;
constexpr uint16_t kOptionalHeaderSize =
    fmt::optional_header::kDataDirectories + fmt::data_directory::kCount * fmt::data_directory::kEntrySize;

// The sum is made in 64 bits, so a value near the top of 32 bits does not wrap before the
// division. With alignment 0x200, 0x160 gives 0x200, while 0 and 0x200 stay as they are.
constexpr uint32_t AlignUp(uint64_t value, uint32_t alignment) {
    return static_cast<uint32_t>((value + alignment - 1) / alignment * alignment);
}

// The section's bytes, addressed by RVA as the image will be.
class Section {
public:
    explicit Section(uint32_t rva) : rva_(rva) {}
    // Returns an offset, not a pointer: later calls grow the vector and may move its storage, but
    // offsets stay valid. The fill applies to the new bytes alone.
    size_t Reserve(size_t size, uint8_t fill = 0) {
        const size_t at = bytes_.size();
        bytes_.resize(at + size, fill);
        return at;
    }
    // The extra byte is the closing zero, which copy() does not write; it comes from Reserve's
    // zero fill. It also makes bytes_[at] valid for an empty text.
    size_t AddString(const std::string& text) {
        const size_t at = Reserve(text.size() + 1);
        text.copy(reinterpret_cast<char*>(&bytes_[at]), text.size());
        return at;
    }
    // Pads relative to the section's start. This aligns the RVA too, as Build starts the section
    // on a SectionAlignment boundary.
    void Align(size_t alignment) { bytes_.resize((bytes_.size() + alignment - 1) / alignment * alignment, 0); }
    // Overwrites bytes that were reserved before; it does not grow the section.
    void Set32(size_t at, uint32_t value) { Put32(bytes_, at, value); }
    void Set16(size_t at, uint16_t value) { Put16(bytes_, at, value); }
    uint32_t Rva(size_t at) const { return rva_ + static_cast<uint32_t>(at); }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    uint32_t rva_;
    std::vector<uint8_t> bytes_;
};

void PutSectionHeader(std::vector<uint8_t>& file, size_t header, std::string_view name, uint32_t virtualSize,
                      uint32_t rva, uint32_t rawSize, uint32_t rawOffset) {
    namespace sec = fmt::section_header;
    // Copied without a closing zero, the rest of the field staying zero from the file's fill. The
    // name field is eight bytes, so a longer name would run into VirtualSize.
    std::copy(name.begin(), name.end(), file.begin() + static_cast<std::ptrdiff_t>(header + sec::kName));
    Put32(file, header + sec::kVirtualSize, virtualSize);
    Put32(file, header + sec::kVirtualAddress, rva);
    Put32(file, header + sec::kSizeOfRawData, rawSize);
    Put32(file, header + sec::kPointerToRawData, rawOffset);
    Put32(file, header + sec::kCharacteristics, sec::kReadableData);
}

}  // namespace

// Little-endian, as PE fields are. Both bytes must already exist, since the indexing is unchecked;
// the same holds for the three functions below.
void Put16(std::vector<uint8_t>& bytes, size_t at, uint16_t value) {
    bytes[at] = static_cast<uint8_t>(value);
    bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

// Lowest byte first: 0x12345678 is stored as 78 56 34 12.
void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
    }
}

uint16_t Get16(const std::vector<uint8_t>& bytes, size_t at) {
    return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

uint32_t Get32(const std::vector<uint8_t>& bytes, size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) {
        // Widened before the shift, because a byte of 0x80 or more moved up by 24 would overflow a
        // signed int.
        value |= uint32_t{bytes[at + i]} << (8 * i);
    }
    return value;
}

// Follows the offset stored in the DOS header, so that field must be written before this or
// anything built on it is called.
size_t OptionalHeaderAt(const std::vector<uint8_t>& image) {
    return Get32(image, fmt::dos_header::kPeOffset) + fmt::kPeSignatureSize + fmt::file_header::kSize;
}

size_t DataDirectoryAt(const std::vector<uint8_t>& image, uint32_t index) {
    return OptionalHeaderAt(image) + fmt::optional_header::kDataDirectories + fmt::data_directory::kEntrySize * index;
}

void PutDirectory(std::vector<uint8_t>& image, uint32_t index, uint32_t rva, uint32_t size) {
    const size_t directory = DataDirectoryAt(image, index);
    Put32(image, directory + fmt::data_directory::kVirtualAddress, rva);
    Put32(image, directory + fmt::data_directory::kSize, size);
}

// Everything in the section is appended in order, and its offsets become RVAs by adding
// sectionRva. The layout may be null when the caller needs the bytes alone.
std::vector<uint8_t> PeFixture::Build(Layout* layout) const {
    namespace dir = fmt::export_directory;
    namespace desc = fmt::import_descriptor;
    namespace opt = fmt::optional_header;
    const size_t fileHeader = kPeHeader + fmt::kPeSignatureSize;
    const size_t optionalHeader = fileHeader + fmt::file_header::kSize;
    const size_t sectionTable = optionalHeader + kOptionalHeaderSize;
    // The tables' own header comes last in the section table, after those of the leading sections.
    const size_t sectionHeader = sectionTable + fmt::section_header::kSize * size_t{leadingSections};
    // With 95 leading sections the headers end at 312 + 96 * 40 = 4152, rounded up to 0x1200. The
    // first section is then at 0x2000 and the tables' section at 0x2000 + 95 * 0x1000 = 0x61000.
    const uint32_t headersSize = AlignUp(sectionHeader + fmt::section_header::kSize, kFileAlignment);
    const uint32_t firstRva = AlignUp(headersSize, kSectionAlignment);
    const uint32_t sectionRva = firstRva + kSectionAlignment * uint32_t{leadingSections};
    const size_t sectionData = headersSize + size_t{kFileAlignment} * leadingSections;
    Section section(sectionRva);

    // Code (int3), then the export directory, the function, name and ordinal arrays, the strings
    // and the forwarders.
    section.Reserve(tables.empty() ? kCodeSize : std::max<size_t>(kCodeSize, exports.size() + 1), 0xCC);
    // With tables, export i's code is byte i, and the byte after the last export's is no export's.
    auto codeOf = [&](size_t index) { return tables.empty() ? section.Rva(0) : section.Rva(index); };
    std::map<std::string, size_t> tableAt;
    // Space for all the tables is reserved before any slot is filled, since a slot may point at a
    // table that comes later in the map.
    for (const auto& [name, slots] : tables) {
        section.Align(4);
        tableAt[name] = section.Reserve(4 * slots.size());
    }
    for (const auto& [name, slots] : tables) {
        for (size_t slot = 0; slot < slots.size(); ++slot) {
            const auto table = tableAt.find(slots[slot]);
            const auto named = std::find(exports.begin(), exports.end(), slots[slot]);
            // A slot names a table or an export, a table winning. For a name that is neither, find
            // gives exports.size(), and the slot points at the spare code byte after the last
            // export's.
            const uint32_t rva = table != tableAt.end() ? section.Rva(table->second)
                                                        : codeOf(static_cast<size_t>(named - exports.begin()));
            // Slots hold absolute addresses, image base included, unlike the RVAs in the
            // directories.
            section.Set32(tableAt[name] + 4 * slot, kImageBase + rva);
        }
    }
    section.Align(4);
    const size_t exportDirectory = section.Reserve(dir::kSize);
    const uint32_t count = static_cast<uint32_t>(exports.size());
    const size_t functions = section.Reserve(dir::kAddressEntrySize * exports.size());
    const size_t names = section.Reserve(dir::kNameEntrySize * exports.size());
    const size_t ordinals = section.Reserve(dir::kOrdinalEntrySize * exports.size());
    section.Set32(exportDirectory + dir::kName, section.Rva(section.AddString(moduleName)));
    // An export's ordinal is therefore its position in exports plus 1.
    section.Set32(exportDirectory + dir::kOrdinalBase, 1);
    section.Set32(exportDirectory + dir::kNumberOfFunctions, count);
    section.Set32(exportDirectory + dir::kNumberOfNames, count);
    section.Set32(exportDirectory + dir::kAddressOfFunctions, section.Rva(functions));
    section.Set32(exportDirectory + dir::kAddressOfNames, section.Rva(names));
    section.Set32(exportDirectory + dir::kAddressOfNameOrdinals, section.Rva(ordinals));
    // The name table is sorted by the names' bytes, for the loader's binary search.
    std::vector<uint32_t> byName(count);
    for (uint32_t i = 0; i < count; ++i) {
        byName[i] = i;
    }
    // std::string compares its bytes as unsigned, the same order as strcmp: "a\xE9" comes after
    // "ab". Equal names may end up either way round.
    std::sort(byName.begin(), byName.end(), [&](uint32_t a, uint32_t b) { return exports[a] < exports[b]; });
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t index = byName[i];
        section.Set32(names + dir::kNameEntrySize * i, section.Rva(section.AddString(exports[index])));
        // The ordinal table holds the index without the base. For exports {"alpha", "Zeta"} the
        // names are stored as Zeta, alpha and the ordinals as 1, 0.
        section.Set16(ordinals + dir::kOrdinalEntrySize * i, static_cast<uint16_t>(index));
    }
    for (uint32_t i = 0; i < count; ++i) {
        const auto forwarder = forwarders.find(exports[i]);
        const auto table = tableAt.find(exports[i]);
        // Forwarder strings have to be added here, before the import descriptors: the export
        // directory's size runs up to those, and an address inside that range is what marks a
        // forwarder. Code and tables lie ahead of the directory, so their addresses are outside
        // it.
        const uint32_t address = forwarder != forwarders.end() ? section.Rva(section.AddString(forwarder->second))
                                 : table != tableAt.end()      ? section.Rva(table->second)
                                                               : codeOf(i);
        section.Set32(functions + dir::kAddressEntrySize * i, address);
    }
    section.Align(4);

    // Import descriptors (a zero one closing the table), then each DLL's lookup thunks and
    // hint/name entries.
    const size_t descriptors = section.Reserve(desc::kSize * (imports.size() + 1));
    // 0 can mean "none yet" because the section starts with code, so no name has that offset.
    size_t firstImportName = 0;
    for (size_t d = 0; d < imports.size(); ++d) {
        const auto& [dll, needed] = imports[d];
        // One thunk more than there are names; left zero, it ends the list. Both thunk fields of
        // the descriptor share this array.
        const size_t thunks = section.Reserve(fmt::thunk::kSize * (needed.size() + 1));
        section.Set32(descriptors + desc::kSize * d + desc::kOriginalFirstThunk, section.Rva(thunks));
        section.Set32(descriptors + desc::kSize * d + desc::kName, section.Rva(section.AddString(dll)));
        section.Set32(descriptors + desc::kSize * d + desc::kFirstThunk, section.Rva(thunks));
        for (size_t n = 0; n < needed.size(); ++n) {
            section.Align(2);
            const size_t hint = section.Reserve(fmt::thunk::kHintSize);
            const size_t name = section.AddString(needed[n]);
            firstImportName = firstImportName == 0 ? name : firstImportName;
            // A thunk points at the two hint bytes ahead of the name, not at the name itself.
            section.Set32(thunks + fmt::thunk::kSize * n, section.Rva(hint));
        }
        section.Align(4);
    }

    const uint32_t virtualSize = static_cast<uint32_t>(section.Bytes().size());
    // The raw data is padded to FileAlignment but VirtualSize is not, so the file holds some zero
    // bytes past the section's mapped end.
    const uint32_t rawSize = AlignUp(virtualSize, kFileAlignment);
    std::vector<uint8_t> file(sectionData + rawSize, 0);
    Put16(file, fmt::dos_header::kMagic, fmt::dos_header::kMagicValue);
    Put32(file, fmt::dos_header::kPeOffset, kPeHeader);
    Put32(file, kPeHeader, fmt::kPeSignature);
    Put16(file, fileHeader + fmt::file_header::kMachine, machine);
    Put16(file, fileHeader + fmt::file_header::kNumberOfSections, static_cast<uint16_t>(leadingSections + 1));
    Put16(file, fileHeader + fmt::file_header::kSizeOfOptionalHeader, kOptionalHeaderSize);
    Put16(file, fileHeader + fmt::file_header::kCharacteristics, fmt::file_header::kDllCharacteristics);
    Put16(file, optionalHeader + opt::kMagic, magic);
    Put32(file, optionalHeader + opt::kImageBase, kImageBase);
    Put32(file, optionalHeader + opt::kSectionAlignment, kSectionAlignment);
    Put32(file, optionalHeader + opt::kFileAlignment, kFileAlignment);
    Put32(file, optionalHeader + opt::kSizeOfImage, sectionRva + AlignUp(virtualSize, kSectionAlignment));
    Put32(file, optionalHeader + opt::kSizeOfHeaders, headersSize);
    Put32(file, optionalHeader + opt::kNumberOfRvaAndSizes, fmt::data_directory::kCount);
    // PutDirectory finds its place through the PE offset written above, so it has to come after
    // that.
    PutDirectory(file, fmt::data_directory::kExportTable, section.Rva(exportDirectory),
                 static_cast<uint32_t>(descriptors - exportDirectory));
    PutDirectory(file, fmt::data_directory::kImportTable, section.Rva(descriptors),
                 static_cast<uint32_t>(desc::kSize * (imports.size() + 1)));
    for (uint16_t i = 0; i < leadingSections; ++i) {
        // Each leading section takes one FileAlignment block of zeros in the file and one
        // SectionAlignment step in memory.
        PutSectionHeader(file, sectionTable + fmt::section_header::kSize * i, ".tiny", kFileAlignment,
                         firstRva + kSectionAlignment * i, kFileAlignment, headersSize + kFileAlignment * i);
    }
    PutSectionHeader(file, sectionHeader, ".rdata", virtualSize, sectionRva, rawSize,
                     static_cast<uint32_t>(sectionData));
    std::copy(section.Bytes().begin(), section.Bytes().end(), file.begin() + static_cast<std::ptrdiff_t>(sectionData));

    if (layout != nullptr) {
        *layout = {fileHeader,
                   optionalHeader,
                   sectionTable,
                   sectionHeader,
                   sectionData,
                   sectionRva,
                   sectionData + exportDirectory,
                   sectionData + functions,
                   sectionData + names,
                   sectionData + ordinals,
                   sectionData + descriptors,
                   sectionData + firstImportName};
    }
    return file;
}

PeFixture SampleEngineLibrary() {
    PeFixture library;
    // Already in byte order, so each name's position in the name table equals its index, and the
    // ordinals are 1 to 3.
    library.exports = {"??0Kro_Channel@@QAE@XZ", "?DoEvent@Kro_Channel@@UAEXHI@Z", "?GetTimeStamp@Kro_Channel@@UAEKXZ"};
    library.imports = {{"msvcr71.dll", {"??2@YAPAXI@Z", "??3@YAXPAX@Z"}}};
    return library;
}

PeFixture SampleModule() {
    PeFixture module;
    module.moduleName = "F9388FDD-EEEA-459F-9246-E7AC017E0062.dll";
    module.exports = {"GetType", "InitDLL"};
    // The DoEvent imported here ends in XHK@Z and the sample engine library's in XHI@Z, so the two
    // samples do not match on that name.
    module.imports = {{"Velkor.dll", {"??0Kro_Channel@@QAE@XZ", "?DoEvent@Kro_Channel@@UAEXHK@Z",
                                      "?GetTimeStamp@Kro_Channel@@UAEKXZ"}},
                      {"KERNEL32.dll", {"QueryPerformanceCounter", "GetTickCount"}},
                      {"msvcrt.dll", {"??2@YAPAXI@Z", "??3@YAXPAX@Z"}}};
    return module;
}

// A small file that is long to walk: all descriptors share one thunk array and all thunks one
// name. 4096 descriptors and 65535 thunks give 268,431,360 imports from roughly 340 KB.
std::vector<uint8_t> SharedThunksImage(uint32_t descriptors, uint32_t thunks, uint32_t nameLength) {
    namespace desc = fmt::import_descriptor;
    namespace sec = fmt::section_header;
    // The directories point at the one section; the fixture's own tables are then overwritten.
    PeFixture fixture;
    fixture.imports = {{"stall.dll", {std::string(nameLength, 'A')}}};
    PeFixture::Layout layout{};
    std::vector<uint8_t> file = fixture.Build(&layout);
    // The section's raw data is last in the file, so bytes appended here continue its RVAs without
    // a gap.
    const size_t descriptorsAt = file.size();
    const size_t thunksAt = descriptorsAt + desc::kSize * (size_t{descriptors} + 1);
    file.resize(thunksAt + fmt::thunk::kSize * (size_t{thunks} + 1), 0);
    auto rva = [&](size_t at) { return layout.Rva(at); };
    const uint32_t dllName = Get32(file, layout.importDescriptors + desc::kName);
    // Steps back from the name to its hint, which is where a thunk points.
    const uint32_t hint = rva(layout.firstImportName) - fmt::thunk::kHintSize;
    for (uint32_t d = 0; d < descriptors; ++d) {
        const size_t descriptor = descriptorsAt + desc::kSize * d;
        Put32(file, descriptor + desc::kOriginalFirstThunk, rva(thunksAt));
        Put32(file, descriptor + desc::kName, dllName);
        Put32(file, descriptor + desc::kFirstThunk, rva(thunksAt));
    }
    for (uint32_t t = 0; t < thunks; ++t) {
        Put32(file, thunksAt + fmt::thunk::kSize * t, hint);
    }
    // The one section now ends with the file; the import directory moves to the new descriptors.
    const uint32_t sectionSize = static_cast<uint32_t>(file.size() - layout.sectionData);
    Put32(file, layout.sectionHeader + sec::kVirtualSize, sectionSize);
    Put32(file, layout.sectionHeader + sec::kSizeOfRawData, sectionSize);
    PutDirectory(file, fmt::data_directory::kImportTable, rva(descriptorsAt), desc::kSize * (descriptors + 1));
    return file;
}

void PointImportsOutside(std::vector<uint8_t>& image) {
    const size_t directory = DataDirectoryAt(image, fmt::data_directory::kImportTable);
    // An address far above the sections; the directory's size and the export table stay as they
    // were.
    Put32(image, directory + fmt::data_directory::kVirtualAddress, 0x7FFF0000u);
}

namespace {

constexpr uint16_t kLeadingSections = 95;

std::string Numbered(const char* prefix, uint32_t number) { return prefix + std::to_string(number); }

}  // namespace

std::vector<uint8_t> LeadingSectionsImage(uint32_t exports, uint32_t imports) {
    PeFixture fixture;
    fixture.leadingSections = kLeadingSections;
    // Ordinals follow the numbers, but the name table is sorted by bytes, so e10 comes before e2.
    for (uint32_t i = 0; i < exports; ++i) {
        fixture.exports.push_back(Numbered("e", i));
    }
    std::vector<std::string> names;
    for (uint32_t i = 0; i < imports; ++i) {
        names.push_back(Numbered("i", i));
    }
    fixture.imports = {{"many.dll", names}};
    return fixture.Build();
}

std::vector<uint8_t> ManyDescriptorsImage(uint32_t descriptors, uint32_t names) {
    PeFixture fixture;
    fixture.leadingSections = kLeadingSections;
    fixture.exports = {"GetType", "InitDLL"};
    // Unlike SharedThunksImage, each DLL gets thunks and name strings of its own, so the file
    // grows with descriptors times names.
    for (uint32_t d = 0; d < descriptors; ++d) {
        std::vector<std::string> needed;
        for (uint32_t n = 0; n < names; ++n) {
            needed.push_back(Numbered("f", n));
        }
        fixture.imports.emplace_back(Numbered("d", d) + ".dll", needed);
    }
    return fixture.Build();
}
