// Writes the engine folders of the engine check's cases that no linker makes: a copy of a core
// library whose import directory lies outside every section, and a library whose 4096 import
// descriptors share one array of 65,535 thunks, each naming one name of 4095 characters.
//   write_bad_engines CORE_LIBRARY FOLDER  ->  FOLDER/damaged/Velkor.dll, FOLDER/oversized/Velkor.dll
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "PeFixture.h"

namespace {

bool Write(const std::string& folder, const std::vector<uint8_t>& bytes) {
    mkdir(folder.c_str(), 0755);
    const std::string path = folder + "/Velkor.dll";
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr || fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || fclose(file) != 0) {
        fprintf(stderr, "write_bad_engines: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: write_bad_engines CORE_LIBRARY FOLDER\n");
        return 2;
    }
    std::vector<uint8_t> library;
    if (FILE* file = fopen(argv[1], "rb")) {
        for (int c; (c = fgetc(file)) != EOF;) {
            library.push_back(static_cast<uint8_t>(c));
        }
        fclose(file);
    }
    if (library.size() < 0x200) {
        fprintf(stderr, "write_bad_engines: cannot read the core library %s\n", argv[1]);
        return 1;
    }
    PointImportsOutside(library);
    const std::string folder = argv[2];
    return Write(folder + "/damaged", library) && Write(folder + "/oversized", SharedThunksImage(4096, 65535, 4095)) ? 0 : 1;
}
