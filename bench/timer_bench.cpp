// Per-call cost of the timer's operations as a host calls them: on a channel from InitDLL of the
// loaded module, through the virtual table. Beside them, in the same run:
// - the floor of each reading operation: the same work written inline here (raw read, conversion
//   to double, subtraction and store, and where the operation does so the accumulation, division
//   and comparison), once through our platform layer and once, the direct floor, straight on
//   clock_gettime as a user would write it;
// - the raw reads behind them, through our platform layer and directly;
// - std::chrono::steady_clock, the clock a user would pick instead.
// bench/report.py turns a run into the table of ratios in the README.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "HighSpeedTimerPlugin.h"
#include "HostProgram.h"
#include "WindowsTiming.h"
#include "Zem_HighSpeedTimer.h"
#include "InlineFloor.h"

namespace {

// The module, loaded once as a host loads it.
struct LoadedModule {
    ModuleHandle handle = nullptr;
    InitDllFunction initDll = nullptr;

    LoadedModule() {
        handle = OpenModule(DefaultModulePath());
        if (handle != nullptr) {
            initDll = reinterpret_cast<InitDllFunction>(FindModuleEntry(handle, "InitDLL"));
        }
        if (initDll == nullptr) {
            std::fprintf(stderr, "cannot load %s: %s\n", DefaultModulePath(), LastModuleError());
            std::exit(1);
        }
    }
};

LoadedModule& Module() {
    static LoadedModule module;
    return module;
}

// A channel typed as the host holds it; the timer's operations are reached through its vtable.
Zem_HighSpeedTimer* NewChannel(bool fast) {
    Kro_Channel* channel = Module().initDll();
    auto* timer = static_cast<Zem_HighSpeedTimer*>(channel);
    timer->SetUseFastTimer(fast);
    return timer;
}

void DeleteChannel(Zem_HighSpeedTimer* timer) { delete static_cast<Kro_Channel*>(timer); }

// ---- raw reads ---------------------------------------------------------------------------

void BM_Raw_ClockGettimeMonotonic(benchmark::State& state) {
    for (auto _ : state) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        benchmark::DoNotOptimize(now);
    }
}
BENCHMARK(BM_Raw_ClockGettimeMonotonic);

void BM_Raw_ClockGettimeMonotonicCoarse(benchmark::State& state) {
    for (auto _ : state) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
        benchmark::DoNotOptimize(now);
    }
}
BENCHMARK(BM_Raw_ClockGettimeMonotonicCoarse);

void BM_Raw_QueryPerformanceCounter(benchmark::State& state) {
    for (auto _ : state) {
        int64_t counter;
        benchmark::DoNotOptimize(QueryPerformanceCounter(&counter));
        benchmark::DoNotOptimize(counter);
    }
}
BENCHMARK(BM_Raw_QueryPerformanceCounter);

void BM_Raw_GetTickCount(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(GetTickCount());
    }
}
BENCHMARK(BM_Raw_GetTickCount);

void BM_Raw_SteadyClockNow(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::chrono::steady_clock::now());
    }
}
BENCHMARK(BM_Raw_SteadyClockNow);

// What a user would write instead of GetTick: steady_clock's delta since the last call, in seconds.
void BM_Raw_SteadyClockDeltaSeconds(benchmark::State& state) {
    auto last = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const auto now = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(now - last).count();
        last = now;
        benchmark::DoNotOptimize(seconds);
    }
}
BENCHMARK(BM_Raw_SteadyClockDeltaSeconds);

// ---- floors: the operations' own work, inline ------------------------------------------------

enum class FloorOp { GoodTick, Tick, Time, IfTimeHasPassed };

// One floor operation on the reading that Read takes.
template <FloorOp op, double (*Read)(bool, FloorState&)>
inline void FloorStep(bool fast, FloorState& s, const double& interval) {
    const double elapsed = Read(fast, s);
    if constexpr (op == FloorOp::GoodTick) {
        benchmark::DoNotOptimize(elapsed);
    } else if constexpr (op == FloorOp::Tick) {
        benchmark::DoNotOptimize(elapsed / s.frequency);
    } else if constexpr (op == FloorOp::Time) {
        s.timeCount += elapsed;
        benchmark::DoNotOptimize(fast ? s.timeCount : s.timeCount / s.frequency);
    } else {
        s.passedCount += elapsed;
        bool passed = false;
        if (s.passedCount / s.frequency > interval) {
            s.passedCount = 0.0;
            passed = true;
        }
        benchmark::DoNotOptimize(passed);
    }
    benchmark::ClobberMemory();
}

template <FloorOp op, double (*Read)(bool, FloorState&)>
void RunFloor(benchmark::State& state) {
    const bool fast = state.range(0) != 0;
    FloorState s = {0, 0, 0, 1e7};
    double interval = 1e9;
    benchmark::DoNotOptimize(&s);
    benchmark::DoNotOptimize(&interval);
    for (auto _ : state) {
        FloorStep<op, Read>(fast, s, interval);
    }
}
template <FloorOp op>
void BM_Floor(benchmark::State& state) {
    RunFloor<op, FloorReading>(state);
}
BENCHMARK_TEMPLATE(BM_Floor, FloorOp::GoodTick)->ArgName("fast")->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(BM_Floor, FloorOp::Tick)->ArgName("fast")->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(BM_Floor, FloorOp::Time)->ArgName("fast")->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(BM_Floor, FloorOp::IfTimeHasPassed)->ArgName("fast")->Arg(0)->Arg(1);

// The direct floor: the same operations written by hand on clock_gettime, in the same units (the
// counter in 100-ns units of CLOCK_MONOTONIC, the tick count in milliseconds of the coarse clock).
inline double DirectReading(bool fast, FloorState& s) {
    timespec now;
    if (fast) {
        clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
        const auto ms = static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                                              static_cast<uint64_t>(now.tv_nsec) / 1'000'000u);
        const double reading = static_cast<double>(ms);
        double difference = reading - s.lastCount;
        if (difference < 0.0) {
            difference += 4294967296.0;
        }
        s.lastCount = reading;
        return difference;
    }
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
        return 0.0;
    }
    const double reading = static_cast<double>(static_cast<int64_t>(now.tv_sec) * 10'000'000 + now.tv_nsec / 100);
    const double difference = reading - s.lastCount;
    s.lastCount = reading;
    return difference;
}

template <FloorOp op>
void BM_DirectFloor(benchmark::State& state) {
    RunFloor<op, DirectReading>(state);
}
BENCHMARK_TEMPLATE(BM_DirectFloor, FloorOp::GoodTick)->ArgName("fast")->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(BM_DirectFloor, FloorOp::Tick)->ArgName("fast")->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(BM_DirectFloor, FloorOp::Time)->ArgName("fast")->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(BM_DirectFloor, FloorOp::IfTimeHasPassed)->ArgName("fast")->Arg(0)->Arg(1);

// ---- the module's operations, through the virtual table ------------------------------------

template <typename Call>
void RunOnChannel(benchmark::State& state, Call call) {
    Zem_HighSpeedTimer* timer = NewChannel(state.range(0) != 0);
    for (auto _ : state) {
        call(timer);
    }
    DeleteChannel(timer);
}

// The reader whose floor is 'op'; the interval comes from memory, as a host passes a computed time.
template <FloorOp op>
inline void ReaderCall(Zem_HighSpeedTimer* t, const double& interval) {
    if constexpr (op == FloorOp::GoodTick) {
        benchmark::DoNotOptimize(t->GetGoodTick());
    } else if constexpr (op == FloorOp::Tick) {
        benchmark::DoNotOptimize(t->GetTick());
    } else if constexpr (op == FloorOp::Time) {
        benchmark::DoNotOptimize(t->GetTime());
    } else {
        benchmark::DoNotOptimize(t->GetIfTimeHasPassed(interval));
    }
}

template <FloorOp op>
void RunReader(benchmark::State& state) {
    double interval = 1e9;
    benchmark::DoNotOptimize(&interval);
    RunOnChannel(state, [&interval](Zem_HighSpeedTimer* t) { ReaderCall<op>(t, interval); });
}
void BM_Channel_GetGoodTick(benchmark::State& state) { RunReader<FloorOp::GoodTick>(state); }
void BM_Channel_GetTick(benchmark::State& state) { RunReader<FloorOp::Tick>(state); }
void BM_Channel_GetTime(benchmark::State& state) { RunReader<FloorOp::Time>(state); }
void BM_Channel_GetIfTimeHasPassed(benchmark::State& state) { RunReader<FloorOp::IfTimeHasPassed>(state); }
void BM_Channel_SyncTime(benchmark::State& state) {
    RunOnChannel(state, [](Zem_HighSpeedTimer* t) { t->SyncTime(12.5); });
}
void BM_Channel_GetUndevidedTime(benchmark::State& state) {
    RunOnChannel(state, [](Zem_HighSpeedTimer* t) { benchmark::DoNotOptimize(t->GetUndevidedTime()); });
}
void BM_Channel_GetFreqency(benchmark::State& state) {
    RunOnChannel(state, [](Zem_HighSpeedTimer* t) { benchmark::DoNotOptimize(t->GetFreqency()); });
}
BENCHMARK(BM_Channel_GetGoodTick)->ArgName("fast")->Arg(0)->Arg(1);
BENCHMARK(BM_Channel_GetTick)->ArgName("fast")->Arg(0)->Arg(1);
BENCHMARK(BM_Channel_GetTime)->ArgName("fast")->Arg(0)->Arg(1);
BENCHMARK(BM_Channel_GetIfTimeHasPassed)->ArgName("fast")->Arg(0)->Arg(1);
BENCHMARK(BM_Channel_SyncTime)->ArgName("fast")->Arg(0)->Arg(1);
BENCHMARK(BM_Channel_GetUndevidedTime)->ArgName("fast")->Arg(0)->Arg(1);
BENCHMARK(BM_Channel_GetFreqency)->ArgName("fast")->Arg(0)->Arg(1);

// ---- paired rounds: each reader against its direct floor, moment by moment ---------------------
// On a shared machine the cost of the same code drifts by several per cent from one second to the
// next, more than the differences measured here. So the reader, its direct floor and that floor
// behind a virtual call take turns in rounds of kRoundCalls calls (each round starting with the
// next of the three), and each round gives the ratios at that moment; the counters are the
// rounds' medians.
constexpr int kRoundCalls = 1000;
constexpr int kRounds = 501;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The direct floor as an out-of-line virtual function, reached as the host reaches a reader: what
// any reading behind a virtual table costs before the timer's own code does anything.
struct VirtualFloor {
    virtual ~VirtualFloor() = default;
    virtual void Step(bool fast, const double& interval) = 0;
    FloorState s = {0, 0, 0, 1e7};
};
template <FloorOp op>
struct VirtualFloorOf final : VirtualFloor {
    __attribute__((noinline)) void Step(bool fast, const double& interval) override {
        FloorStep<op, DirectReading>(fast, s, interval);
    }
};

// Each round is a function of its own, aligned to a cache line, so that where its loop lands in
// memory does not change with unrelated code elsewhere in this program: moving a loop by a few
// bytes shifts a 35-ns reading by a nanosecond or more, as much as the differences measured here.
// 'step' is a lambda, so each kind of round is an instantiation of its own.
template <typename Step>
__attribute__((noinline, aligned(64))) double NsPerCallOfRound(Step step) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kRoundCalls; ++i) {
        step();
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kRoundCalls;
}

template <FloorOp op>
void BM_Paired(benchmark::State& state) {
    const bool fast = state.range(0) != 0;
    Zem_HighSpeedTimer* timer = NewChannel(fast);
    FloorState s = {0, 0, 0, 1e7};
    VirtualFloorOf<op> virtualFloorOf;
    VirtualFloor* virtualFloor = &virtualFloorOf;
    double interval = 1e9;
    benchmark::DoNotOptimize(&s);
    benchmark::DoNotOptimize(virtualFloor);  // its type unknown here, so the call stays virtual
    benchmark::DoNotOptimize(&interval);
    enum { kReader, kFloor, kVirtualFloor, kKinds };
    std::vector<double> ns[kKinds];
    std::vector<double> vsFloor;
    std::vector<double> vsVirtualFloor;
    int first = 0;
    for (auto _ : state) {
        double round[kKinds] = {};
        for (int turn = 0; turn < kKinds; ++turn) {
            const int kind = (first + turn) % kKinds;
            if (kind == kReader) {
                round[kind] = NsPerCallOfRound([&] { ReaderCall<op>(timer, interval); });
            } else if (kind == kFloor) {
                round[kind] = NsPerCallOfRound([&] { FloorStep<op, DirectReading>(fast, s, interval); });
            } else {
                round[kind] = NsPerCallOfRound([&] { virtualFloor->Step(fast, interval); });
            }
        }
        first = (first + 1) % kKinds;
        for (int kind = 0; kind < kKinds; ++kind) {
            ns[kind].push_back(round[kind]);
        }
        vsFloor.push_back(round[kReader] / round[kFloor]);
        vsVirtualFloor.push_back(round[kReader] / round[kVirtualFloor]);
    }
    state.counters["reader_ns"] = Median(ns[kReader]);
    state.counters["direct_floor_ns"] = Median(ns[kFloor]);
    state.counters["virtual_floor_ns"] = Median(ns[kVirtualFloor]);
    state.counters["vs_direct_floor"] = Median(vsFloor);
    state.counters["vs_virtual_floor"] = Median(vsVirtualFloor);
    DeleteChannel(timer);
}
BENCHMARK_TEMPLATE(BM_Paired, FloorOp::GoodTick)->ArgName("fast")->Arg(0)->Arg(1)->Iterations(kRounds);
BENCHMARK_TEMPLATE(BM_Paired, FloorOp::Tick)->ArgName("fast")->Arg(0)->Arg(1)->Iterations(kRounds);
BENCHMARK_TEMPLATE(BM_Paired, FloorOp::Time)->ArgName("fast")->Arg(0)->Arg(1)->Iterations(kRounds);
BENCHMARK_TEMPLATE(BM_Paired, FloorOp::IfTimeHasPassed)->ArgName("fast")->Arg(0)->Arg(1)->Iterations(kRounds);

void BM_Channel_InitDllAndDelete(benchmark::State& state) {
    for (auto _ : state) {
        Kro_Channel* channel = Module().initDll();
        benchmark::DoNotOptimize(channel);
        delete channel;
    }
}
BENCHMARK(BM_Channel_InitDllAndDelete);

// One reading per iteration, visiting the live channels in turn: how the cost grows when the
// channels' state no longer fits in the caches.
void BM_Channel_GetGoodTickAcrossChannels(benchmark::State& state) {
    const size_t count = static_cast<size_t>(state.range(0));
    std::vector<Zem_HighSpeedTimer*> timers(count);
    for (auto& timer : timers) {
        timer = NewChannel(false);
    }
    size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(timers[next]->GetGoodTick());
        next = next + 1 == count ? 0 : next + 1;
    }
    for (Zem_HighSpeedTimer* timer : timers) {
        DeleteChannel(timer);
    }
}
BENCHMARK(BM_Channel_GetGoodTickAcrossChannels)->ArgName("channels")->Arg(1)->Arg(1'000)->Arg(1'000'000);

}  // namespace

BENCHMARK_MAIN();
