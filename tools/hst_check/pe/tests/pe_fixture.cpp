#include "PeFixture.h"

#include <algorithm>

#include "PeFormat.h"

namespace fmt = hst::pe::format;

namespace {

constexpr size_t kPeHeader = fmt::dos_header::kSize;
constexpr size_t kFileAlignment = 0x200;
constexpr uint16_t kOptionalHeaderSize =
    fmt::optional_header::kDataDirectories + fmt::data_directory::kCount * fmt::data_directory::kEntrySize;

// The section's bytes, addressed by RVA as the image will be.
class Section {
public:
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

void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
    }
}

uint32_t Get32(const std::vector<uint8_t>& bytes, size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) {
        value |= uint32_t{bytes[at + i]} << (8 * i);
    }
    return value;
}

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

std::vector<uint8_t> PeFixture::Build(Layout* layout) const {
    Section section;
    namespace dir = fmt::export_directory;
    namespace desc = fmt::import_descriptor;
    // The export directory, then the function, name and ordinal arrays and the strings.
    const size_t exportDirectory = section.Reserve(dir::kSize);
    const uint32_t count = static_cast<uint32_t>(exports.size());
    const size_t functions = section.Reserve(dir::kAddressEntrySize * exports.size());
    const size_t names = section.Reserve(dir::kNameEntrySize * exports.size());
    const size_t ordinals = section.Reserve(dir::kOrdinalEntrySize * exports.size());
    section.Set32(exportDirectory + dir::kName, Section::Rva(section.AddString(moduleName)));
    section.Set32(exportDirectory + dir::kOrdinalBase, 1);
    section.Set32(exportDirectory + dir::kNumberOfFunctions, count);
    section.Set32(exportDirectory + dir::kNumberOfNames, count);
    section.Set32(exportDirectory + dir::kAddressOfFunctions, Section::Rva(functions));
    section.Set32(exportDirectory + dir::kAddressOfNames, Section::Rva(names));
    section.Set32(exportDirectory + dir::kAddressOfNameOrdinals, Section::Rva(ordinals));
    for (uint32_t i = 0; i < count; ++i) {
        section.Set32(functions + dir::kAddressEntrySize * i, kSectionRva);
        section.Set32(names + dir::kNameEntrySize * i, Section::Rva(section.AddString(exports[i])));
        section.Set16(ordinals + dir::kOrdinalEntrySize * i, static_cast<uint16_t>(i));
    }
    section.Align(4);

    // Import descriptors (a zero one closing the table), then each DLL's lookup
    // thunks and hint/name entries.
    const size_t descriptors = section.Reserve(desc::kSize * (imports.size() + 1));
    size_t firstImportName = 0;
    for (size_t d = 0; d < imports.size(); ++d) {
        const auto& [dll, needed] = imports[d];
        const size_t thunks = section.Reserve(fmt::thunk::kSize * (needed.size() + 1));
        section.Set32(descriptors + desc::kSize * d + desc::kOriginalFirstThunk, Section::Rva(thunks));
        section.Set32(descriptors + desc::kSize * d + desc::kName, Section::Rva(section.AddString(dll)));
        section.Set32(descriptors + desc::kSize * d + desc::kFirstThunk, Section::Rva(thunks));
        for (size_t n = 0; n < needed.size(); ++n) {
            section.Align(2);
            const size_t hint = section.Reserve(fmt::thunk::kHintSize);
            const size_t name = section.AddString(needed[n]);
            firstImportName = firstImportName == 0 ? name : firstImportName;
            section.Set32(thunks + fmt::thunk::kSize * n, Section::Rva(hint));
        }
        section.Align(4);
    }

    const size_t fileHeader = kPeHeader + fmt::kPeSignatureSize;
    const size_t optionalHeader = fileHeader + fmt::file_header::kSize;
    const size_t sectionHeader = optionalHeader + kOptionalHeaderSize;
    const size_t rawSize = (section.Bytes().size() + kFileAlignment - 1) / kFileAlignment * kFileAlignment;
    std::vector<uint8_t> file(kFileAlignment + rawSize, 0);
    Put16(file, fmt::dos_header::kMagic, fmt::dos_header::kMagicValue);
    Put32(file, fmt::dos_header::kPeOffset, kPeHeader);
    Put32(file, kPeHeader, fmt::kPeSignature);
    Put16(file, fileHeader + fmt::file_header::kMachine, machine);
    Put16(file, fileHeader + fmt::file_header::kNumberOfSections, 1);
    Put16(file, fileHeader + fmt::file_header::kSizeOfOptionalHeader, kOptionalHeaderSize);
    Put16(file, fileHeader + fmt::file_header::kCharacteristics, fmt::file_header::kDllCharacteristics);
    Put16(file, optionalHeader + fmt::optional_header::kMagic, magic);
    Put32(file, optionalHeader + fmt::optional_header::kNumberOfRvaAndSizes, fmt::data_directory::kCount);
    PutDirectory(file, fmt::data_directory::kExportTable, Section::Rva(exportDirectory),
                 static_cast<uint32_t>(descriptors - exportDirectory));
    PutDirectory(file, fmt::data_directory::kImportTable, Section::Rva(descriptors),
                 static_cast<uint32_t>(desc::kSize * (imports.size() + 1)));
    namespace sec = fmt::section_header;
    const std::string_view name = ".rdata";
    std::copy(name.begin(), name.end(), file.begin() + static_cast<std::ptrdiff_t>(sectionHeader + sec::kName));
    Put32(file, sectionHeader + sec::kVirtualSize, static_cast<uint32_t>(section.Bytes().size()));
    Put32(file, sectionHeader + sec::kVirtualAddress, kSectionRva);
    Put32(file, sectionHeader + sec::kSizeOfRawData, static_cast<uint32_t>(rawSize));
    Put32(file, sectionHeader + sec::kPointerToRawData, kFileAlignment);
    std::copy(section.Bytes().begin(), section.Bytes().end(), file.begin() + kFileAlignment);

    if (layout != nullptr) {
        *layout = {fileHeader, sectionHeader, kFileAlignment, kFileAlignment + exportDirectory,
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

std::vector<uint8_t> SharedThunksImage(uint32_t descriptors, uint32_t thunks, uint32_t nameLength) {
    namespace desc = fmt::import_descriptor;
    namespace sec = fmt::section_header;
    // The directories point at the one section; the fixture's own tables are then overwritten.
    PeFixture fixture;
    fixture.imports = {{"stall.dll", {std::string(nameLength, 'A')}}};
    PeFixture::Layout layout{};
    std::vector<uint8_t> file = fixture.Build(&layout);
    const size_t descriptorsAt = file.size();
    const size_t thunksAt = descriptorsAt + desc::kSize * (size_t{descriptors} + 1);
    file.resize(thunksAt + fmt::thunk::kSize * (size_t{thunks} + 1), 0);
    auto rva = [&](size_t at) { return PeFixture::kSectionRva + static_cast<uint32_t>(at - layout.sectionData); };
    const uint32_t dllName = Get32(file, layout.importDescriptors + desc::kName);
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
    Put32(image, directory + fmt::data_directory::kVirtualAddress, 0x7FFF0000u);
}
