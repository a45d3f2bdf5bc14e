// Writes the engine folders of the engine check's cases that no linker makes, each holding one
// Velkor.dll:
//   damaged/   a copy of the core library whose import directory lies outside every section
//   oversized/ a library whose 4096 import descriptors share one array of 65,535 thunks, each
//              naming one name of 4095 characters
// and the copies of the core library damaged in one way each (PeDamage.h), in a folder named for
// the damage. Each copy is read back: it must show its damage to the reader, and nothing else.
//   write_bad_engines CORE_LIBRARY FOLDER
#include <sys/stat.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "PeDamage.h"
#include "PeFixture.h"
#include "PeImage.h"

namespace {

bool Write(const std::string& folder, const std::vector<uint8_t>& bytes) {
    mkdir(folder.c_str(), 0755);
    const std::string path = folder + "/Velkor.dll";
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file) {
        std::cerr << "write_bad_engines: cannot write " << path << "\n";
        return false;
    }
    return true;
}

// What the reader finds wrong with a damaged copy: the export's fault, the names' order, the
// headers' faults; empty when it reads as a whole library.
std::vector<std::string> Faults(const std::vector<uint8_t>& bytes) {
    hst::pe::Image image;
    if (image.Open(bytes) != hst::pe::Status::kOk) {
        return {"it does not open"};
    }
    std::vector<std::string> faults;
    image.ForEachExport([&](std::string_view name) {
        const auto target = image.Resolve(name).target;
        if (target && target->fault != hst::pe::ExportFault::kNone) {
            faults.push_back(std::string(name) + ": " + target->FaultText());
        } else if (target && target->forwarder) {
            faults.push_back(std::string(name) + ": forwarded to " + std::string(target->forwarder->text));
        }
        return true;
    });
    if (const auto unsorted = image.UnsortedExportNames()) {
        faults.push_back(unsorted->Text());
    }
    for (const hst::pe::LoaderFault& fault : image.LoaderFaults()) {
        faults.push_back(fault.text);
    }
    if (image.Fault() != hst::pe::Status::kOk) {
        faults.push_back("its tables: " + std::string(hst::pe::StatusText(image.Fault())));
    }
    return faults;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: write_bad_engines CORE_LIBRARY FOLDER\n";
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    std::vector<uint8_t> library((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (library.size() < 0x200) {
        std::cerr << "write_bad_engines: cannot read the core library " << argv[1] << "\n";
        return 1;
    }
    const std::vector<std::string> whole = Faults(library);
    if (!whole.empty()) {
        std::cerr << "write_bad_engines: the core library " << argv[1] << " is damaged already: " << whole.front() << "\n";
        return 1;
    }
    const std::string folder = argv[2];
    std::vector<uint8_t> damaged = library;
    PointImportsOutside(damaged);
    if (!Write(folder + "/damaged", damaged) || !Write(folder + "/oversized", SharedThunksImage(4096, 65535, 4095))) {
        return 1;
    }
    try {
        for (const pe_damage::DamagedCopy& copy :
             pe_damage::DamagedCopies(library, pe_damage::kExportTheTrialNeverCalls)) {
            const std::vector<std::string> faults = Faults(copy.bytes);
            if (faults.size() != 1) {
                std::cerr << "write_bad_engines: " << copy.folder << " (" << copy.what << ") reads with "
                          << faults.size() << " faults, not one\n";
                for (const std::string& fault : faults) {
                    std::cerr << "  " << fault << "\n";
                }
                return 1;
            }
            if (!Write(folder + "/" + copy.folder, copy.bytes)) {
                return 1;
            }
            std::cout << copy.folder << ": " << copy.what << "; the reader: " << faults.front() << "\n";
        }
    } catch (const std::exception& error) {
        std::cerr << "write_bad_engines: " << argv[1] << ": " << error.what() << "\n";
        return 1;
    }
    return 0;
}
