/*
 * Builds small 32-bit PE libraries in memory, with tables to read but no code to run. Build lays
 * the export tables, then the import tables and their strings, into one section, reserving space
 * first and filling in the RVAs once their targets have a place, and then puts the headers in
 * front. The samples return an unbuilt fixture; SharedThunksImage appends larger tables to a built
 * one, and PointImportsOutside patches a finished image in place.
 */
#include "PeFixture.h"

namespace {

constexpr size_t kPeHeader = 0x40;
// The headers take 0x40 + 4 + 20 + 224 + 40 = 0x160 bytes, so they fit in this first block and the
// section's data can start right behind it.
constexpr size_t kFileAlignment = 0x200;
constexpr uint16_t kOptionalHeaderSize = 96 + 16 * 8;

// The section's bytes, addressed by RVA as the image will be.
class Section {
public:
    // Returns an offset, not a pointer, because a later Reserve may move the bytes. New bytes are
    // zero, which supplies the tables' closing entries and the strings' terminators.
    size_t Reserve(size_t size) {
        const size_t at = bytes_.size();
        bytes_.resize(at + size, 0);
        return at;
    }
    size_t AddString(const std::string& text) {
        const size_t at = Reserve(text.size() + 1);
        text.copy(reinterpret_cast<char*>(&bytes_[at]), text.size());
        return at;
    }
    void Align(size_t alignment) { bytes_.resize((bytes_.size() + alignment - 1) / alignment * alignment, 0); }
    void Set32(size_t at, uint32_t value) { Put32(bytes_, at, value); }
    void Set16(size_t at, uint16_t value) { Put16(bytes_, at, value); }
    static uint32_t Rva(size_t at) { return PeFixture::kSectionRva + static_cast<uint32_t>(at); }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace

void Put16(std::vector<uint8_t>& bytes, size_t at, uint16_t value) {
    bytes[at] = static_cast<uint8_t>(value);
    bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

// Little-endian: 0x00004550 is stored as 50 45 00 00. The vector is not grown, so at + 3 must
// already lie inside it.
void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
    }
}

std::vector<uint8_t> PeFixture::Build(Layout* layout) const {
    Section section;
    // Export directory: 40 bytes, then the function, name and ordinal arrays and the strings.
    const size_t exportDirectory = section.Reserve(40);
    const uint32_t count = static_cast<uint32_t>(exports.size());
    const size_t functions = section.Reserve(4 * exports.size());
    const size_t names = section.Reserve(4 * exports.size());
    const size_t ordinals = section.Reserve(2 * exports.size());
    section.Set32(exportDirectory + 12, Section::Rva(section.AddString(moduleName)));
    section.Set32(exportDirectory + 16, 1);  // ordinal base
    section.Set32(exportDirectory + 20, count);
    section.Set32(exportDirectory + 24, count);
    section.Set32(exportDirectory + 28, Section::Rva(functions));
    section.Set32(exportDirectory + 32, Section::Rva(names));
    section.Set32(exportDirectory + 36, Section::Rva(ordinals));
    for (uint32_t i = 0; i < count; ++i) {
        section.Set32(functions + 4 * i, kSectionRva);
        section.Set32(names + 4 * i, Section::Rva(section.AddString(exports[i])));
        // An index into the function array, not the ordinal itself: with base 1, entry 0 is
        // ordinal 1. Names keep the order given, so a caller that needs the format's sorted name
        // table must list them sorted.
        section.Set16(ordinals + 2 * i, static_cast<uint16_t>(i));
    }
    section.Align(4);

    // Import descriptors (20 bytes each, a zero one closing the table), then each DLL's lookup
    // thunks and hint/name entries.
    const size_t descriptors = section.Reserve(20 * (imports.size() + 1));
    // Zero can mean "none yet" because the export directory occupies offset 0, so no name starts
    // there.
    size_t firstImportName = 0;
    for (size_t d = 0; d < imports.size(); ++d) {
        const auto& [dll, needed] = imports[d];
        const size_t thunks = section.Reserve(4 * (needed.size() + 1));
        // The lookup and address tables are one array here, as both hold the same name RVAs until
        // an image is loaded.
        section.Set32(descriptors + 20 * d, Section::Rva(thunks));
        section.Set32(descriptors + 20 * d + 12, Section::Rva(section.AddString(dll)));
        section.Set32(descriptors + 20 * d + 16, Section::Rva(thunks));
        for (size_t n = 0; n < needed.size(); ++n) {
            // A hint/name entry starts on an even offset. The thunk points at the hint, so the
            // name lies 2 bytes beyond it.
            section.Align(2);
            const size_t hint = section.Reserve(2);
            const size_t name = section.AddString(needed[n]);
            firstImportName = firstImportName == 0 ? name : firstImportName;
            section.Set32(thunks + 4 * n, Section::Rva(hint));
        }
        section.Align(4);
    }

    const size_t optionalHeader = kPeHeader + 4 + 20;
    const size_t sectionHeader = optionalHeader + kOptionalHeaderSize;
    const size_t rawSize = (section.Bytes().size() + kFileAlignment - 1) / kFileAlignment * kFileAlignment;
    std::vector<uint8_t> file(kFileAlignment + rawSize, 0);
    file[0] = 'M';
    file[1] = 'Z';
    Put32(file, 0x3C, kPeHeader);
    Put32(file, kPeHeader, 0x00004550);  // "PE\0\0"
    Put16(file, kPeHeader + 4, machine);
    Put16(file, kPeHeader + 4 + 2, 1);   // one section
    Put16(file, kPeHeader + 4 + 16, kOptionalHeaderSize);
    Put16(file, kPeHeader + 4 + 18, 0x2102);  // DLL, 32-bit, executable
    Put16(file, optionalHeader, magic);
    Put32(file, optionalHeader + 92, 16);
    Put32(file, optionalHeader + 96, Section::Rva(exportDirectory));
    Put32(file, optionalHeader + 100, static_cast<uint32_t>(descriptors - exportDirectory));
    Put32(file, optionalHeader + 104, Section::Rva(descriptors));
    Put32(file, optionalHeader + 108, static_cast<uint32_t>(20 * (imports.size() + 1)));
    const char name[8] = {'.', 'r', 'd', 'a', 't', 'a', 0, 0};
    for (size_t i = 0; i < 8; ++i) {
        file[sectionHeader + i] = static_cast<uint8_t>(name[i]);
    }
    Put32(file, sectionHeader + 8, static_cast<uint32_t>(section.Bytes().size()));
    Put32(file, sectionHeader + 12, kSectionRva);
    Put32(file, sectionHeader + 16, static_cast<uint32_t>(rawSize));
    Put32(file, sectionHeader + 20, kFileAlignment);
    std::copy(section.Bytes().begin(), section.Bytes().end(), file.begin() + kFileAlignment);

    // File offsets, not RVAs: each place in the section is shifted by the 0x200 bytes of headers.
    if (layout != nullptr) {
        *layout = {kPeHeader + 4, sectionHeader, kFileAlignment, kFileAlignment + exportDirectory,
                   kFileAlignment + descriptors, kFileAlignment + firstImportName};
    }
    return file;
}

PeFixture SampleEngineLibrary() {
    PeFixture library;
    library.exports = {"??0Kro_Channel@@QAE@XZ", "?DoEvent@Kro_Channel@@UAEXHI@Z", "?GetTimeStamp@Kro_Channel@@UAEKXZ"};
    library.imports = {{"msvcr71.dll", {"??2@YAPAXI@Z", "??3@YAXPAX@Z"}}};
    return library;
}

// Takes operator new and delete from msvcrt.dll, while the sample engine library takes them from
// msvcr71.dll.
PeFixture SampleModule() {
    PeFixture module;
    module.moduleName = "F9388FDD-EEEA-459F-9246-E7AC017E0062.dll";
    module.exports = {"GetType", "InitDLL"};
    module.imports = {{"Velkor.dll", {"??0Kro_Channel@@QAE@XZ", "?DoEvent@Kro_Channel@@UAEXHK@Z",
                                      "?GetTimeStamp@Kro_Channel@@UAEKXZ"}},
                      {"KERNEL32.dll", {"QueryPerformanceCounter", "GetTickCount"}},
                      {"msvcrt.dll", {"??2@YAPAXI@Z", "??3@YAXPAX@Z"}}};
    return module;
}

// A small file that asks for a huge walk: with 4096, 65535 and 4095 the added tables are 344,084
// bytes, but reading each name would cover about 1.1 trillion. PeImage's budget ends the walk
// inside the first descriptor, as 65,535 entries of 64 + 4096 units exceed 268,435,456.
std::vector<uint8_t> SharedThunksImage(uint32_t descriptors, uint32_t thunks, uint32_t nameLength) {
    // The directories point at the one section; the fixture's own tables are then overwritten.
    PeFixture fixture;
    fixture.imports = {{"stall.dll", {std::string(nameLength, 'A')}}};
    PeFixture::Layout layout{};
    std::vector<uint8_t> file = fixture.Build(&layout);
    // The built file ends where its section's raw data ends, so tables appended here continue the
    // section. The + 1 in each size below leaves a zero closing entry.
    const size_t descriptorsAt = file.size();
    const size_t thunksAt = descriptorsAt + 20 * (static_cast<size_t>(descriptors) + 1);
    file.resize(thunksAt + 4 * (static_cast<size_t>(thunks) + 1), 0);
    auto rva = [&](size_t at) { return PeFixture::kSectionRva + static_cast<uint32_t>(at - layout.sectionData); };
    // Layout does not carry the DLL name's RVA, so it is read back from the fixture's first
    // descriptor.
    uint32_t dllName = 0;
    for (int i = 0; i < 4; ++i) {
        dllName |= static_cast<uint32_t>(file[layout.importDescriptors + 12 + static_cast<size_t>(i)]) << (8 * i);
    }
    const uint32_t hint = rva(layout.firstImportName) - 2;
    for (uint32_t d = 0; d < descriptors; ++d) {
        Put32(file, descriptorsAt + 20 * d, rva(thunksAt));
        Put32(file, descriptorsAt + 20 * d + 12, dllName);
        Put32(file, descriptorsAt + 20 * d + 16, rva(thunksAt));
    }
    for (uint32_t t = 0; t < thunks; ++t) {
        Put32(file, thunksAt + 4 * t, hint);
    }
    // The one section now ends with the file; the import directory moves to the new descriptors.
    const uint32_t sectionSize = static_cast<uint32_t>(file.size() - layout.sectionData);
    Put32(file, layout.sectionHeader + 8, sectionSize);
    Put32(file, layout.sectionHeader + 16, sectionSize);
    const size_t optionalHeader = layout.fileHeader + 20;
    Put32(file, optionalHeader + 104, rva(descriptorsAt));
    Put32(file, optionalHeader + 108, 20 * (descriptors + 1));
    return file;
}

void PointImportsOutside(std::vector<uint8_t>& image) {
    // The PE header's offset is read from the image, so this works on a real library as well as on
    // a fixture. Nothing is checked: the image must already be PE32 with an import directory
    // entry.
    const uint32_t peHeader = static_cast<uint32_t>(image[0x3C]) | static_cast<uint32_t>(image[0x3D]) << 8 |
                              static_cast<uint32_t>(image[0x3E]) << 16 | static_cast<uint32_t>(image[0x3F]) << 24;
    // Open still returns kOk, as it does not check where a directory points; the import walk then
    // finds no section and gives kCorrupt, unless a section reaches that far up.
    Put32(image, peHeader + 4 + 20 + 104, 0x7FFF0000u);  // PE32: the import directory's RVA
}
