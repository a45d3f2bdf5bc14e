// The reader's cost on the files built to make it slow, each walked until the image's budget is
// spent (the most any caller can make it do), and on a large real-sized library looked up name by
// name as the engine check does. Each must stay well under a second: the budget bounds the work,
// and no look-up scans the section headers.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "PeFixture.h"
#include "PeImage.h"

namespace {

using hst::pe::Image;
using hst::pe::Import;
using hst::pe::Status;

enum Crafted : int64_t { kLeadingSections, kManyDescriptors, kSharedThunks };

std::vector<uint8_t> CraftedImage(int64_t which) {
    switch (which) {
    case kLeadingSections: return LeadingSectionsImage(16384, 16384);
    case kManyDescriptors: return ManyDescriptorsImage(4095, 16);
    default: return SharedThunksImage(4096, 65535, 4095);
    }
}

void BM_SpendTheWholeBudget(benchmark::State& state) {
    const std::vector<uint8_t> file = CraftedImage(state.range(0));
    uint64_t entries = 0;
    for (auto _ : state) {
        Image image;
        image.Open(file);
        while (image.Fault() == Status::kOk) {
            image.ForEachImport([&](const Import&) { return ++entries != 0; });
            image.ForEachExport([&](std::string_view) { return ++entries != 0; });
        }
        benchmark::DoNotOptimize(entries);
        if (image.Fault() != Status::kTooLarge) {
            state.SkipWithError("the walks ended without spending the budget");
        }
    }
    state.counters["file_bytes"] = static_cast<double>(file.size());
    state.counters["entries"] = benchmark::Counter(static_cast<double>(entries), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SpendTheWholeBudget)
    ->ArgName("crafted")
    ->Arg(kLeadingSections)
    ->Arg(kManyDescriptors)
    ->Arg(kSharedThunks)
    ->Unit(benchmark::kMillisecond);

// 20,000 exports of about 40 characters; 30 names looked up, each by a walk of the name table.
void BM_LookUpNamesInALargeLibrary(benchmark::State& state) {
    PeFixture library;
    for (int i = 0; i < 20000; ++i) {
        library.exports.push_back("?Member" + std::to_string(i) + "@Kro_SomeEngineClass@@QAEXH@Z");
    }
    const std::vector<uint8_t> file = library.Build();
    for (auto _ : state) {
        Image image;
        image.Open(file);
        int found = 0;
        for (int i = 0; i < 30; ++i) {
            const std::string wanted = "?Member" + std::to_string(i * 600) + "@Kro_SomeEngineClass@@QAEXH@Z";
            image.ForEachExport([&](std::string_view name) { return name == wanted ? (++found, false) : true; });
        }
        if (found != 30 || image.Fault() != Status::kOk) {
            state.SkipWithError("a name was not found");
        }
    }
}
BENCHMARK(BM_LookUpNamesInALargeLibrary)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
