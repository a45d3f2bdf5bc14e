// libFuzzer target: bytes become a sequence of timer operations and clock readings, played on the
// timer and on the reference model; any difference aborts with the sequence that shows it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "Sequences.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<differential::Step> steps = differential::Decode(data, size);
    if (const auto divergence = differential::Replay(steps)) {
        std::fprintf(stderr, "diverges at step %zu: %s\n%s", divergence->step, divergence->what.c_str(),
                     differential::Describe(differential::Shrink(steps)).c_str());
        std::abort();
    }
    return 0;
}
