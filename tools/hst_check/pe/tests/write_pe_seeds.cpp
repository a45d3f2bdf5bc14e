// Writes the sample images into a folder, as the fuzzer's starting corpus: without them it would
// spend its run finding the MZ and PE signatures before it reached any table.
#include <stdio.h>

#include <string>

#include "PeFixture.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: write_pe_seeds FOLDER\n");
        return 2;
    }
    const PeFixture samples[] = {SampleModule(), SampleEngineLibrary()};
    int index = 0;
    for (const PeFixture& sample : samples) {
        const std::vector<uint8_t> bytes = sample.Build();
        const std::string path = std::string(argv[1]) + "/sample-" + std::to_string(index++) + ".dll";
        FILE* file = fopen(path.c_str(), "wb");
        if (file == nullptr || fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || fclose(file) != 0) {
            fprintf(stderr, "write_pe_seeds: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
