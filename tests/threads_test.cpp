// Channels on several threads at once, in the loaded module on the real clocks: each thread creates
// channels with InitDLL, reads them in both modes and deletes them. Different channels must be
// independent, so nothing a reading uses may be shared between them; run under ThreadSanitizer
// (the tsan preset), any such sharing is reported as a data race and fails the run.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "HighSpeedTimerPlugin.h"
#include "HostProgram.h"
#include "VelkorStandIn.h"
#include "Zem_HighSpeedTimer.h"

namespace {

constexpr int kThreads = 8;
constexpr int kChannelsPerThread = 2000;
constexpr double kNever = 1e9;  // seconds: an interval no run reaches

bool IsWhole(double value) { return value == std::floor(value); }

// One channel's life; false when a result is one the clocks cannot give.
bool CreateReadAndDelete(InitDllFunction initDll) {
    Kro_Channel* channel = initDll();
    if (channel == nullptr) {
        return false;
    }
    auto* timer = static_cast<Zem_HighSpeedTimer*>(channel);
    bool sound = timer->GetFreqency() > 0.0;
    for (const bool fast : {false, true}) {
        timer->SetUseFastTimer(fast);
        const double counts = timer->GetGoodTick();
        const double seconds = timer->GetTick();
        const double time = timer->GetTime();
        const bool passed = timer->GetIfTimeHasPassed(kNever);
        sound = sound && counts >= 0.0 && seconds >= 0.0 && time >= 0.0 && !passed &&
                (!fast || IsWhole(counts));
    }
    sound = sound && timer->GetUndevidedTime() > 0.0;
    delete channel;
    return sound;
}

TEST(ThreadsTest, ChannelsAreCreatedReadAndDeletedOnSeveralThreadsAtOnce) {
    ModuleHandle module = OpenModule(DefaultModulePath());
    ASSERT_NE(module, nullptr) << LastModuleError();
    auto initDll = reinterpret_cast<InitDllFunction>(FindModuleEntry(module, "InitDLL"));
    ASSERT_NE(initDll, nullptr);

    const int liveBefore = VelkorLiveChannels();
    const int destroyedBefore = VelkorDestroyedChannels();
    std::atomic<int> unsound{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            while (!go.load()) {
            }
            for (int i = 0; i < kChannelsPerThread; ++i) {
                if (!CreateReadAndDelete(initDll)) {
                    unsound.fetch_add(1);
                }
            }
        });
    }
    go.store(true);  // all threads start together, so their channels' lives overlap
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(unsound.load(), 0);
    EXPECT_EQ(VelkorLiveChannels(), liveBefore);
    EXPECT_EQ(VelkorDestroyedChannels(), destroyedBefore + kThreads * kChannelsPerThread);
    CloseModule(module);
}

}  // namespace
