// Channels on several threads at once in the built DLL: each thread creates channels with InitDLL,
// reads them in both modes through their raw slots and deletes them, all threads starting together
// so that the channels' lives overlap. Every result must be one the clocks can give, and the
// host's count of live channels must come back to where it was. State shared between channels (a
// reading taken through one buffer, say) shows as a reading from another thread, older than the
// channel's last, so as negative counts: not at every run, but 80 000 channels make it likely
// (the native build of this test runs under ThreadSanitizer, which sees such sharing for certain).
#include <stdint.h>

#include "HostProgram.h"
#include "RawChannel.h"
#include "Win32Process.h"
#include "WinCheck.h"

namespace hst_threads_test {  // named: see HostProgram.h

constexpr int kThreads = 8;
constexpr int kChannelsPerThread = 10000;
constexpr double kNever = 1e9;  // seconds: an interval no run reaches

typedef int (*CountFunction)();

struct Worker {
    EntryFunction initDll;
    int unsound;  // channels with a result the clocks cannot give, or none at all
};

int g_go = 0;

bool IsWhole(double value) { return value == static_cast<double>(static_cast<int64_t>(value)); }

bool CreateReadAndDelete(EntryFunction initDll) {
    void* self = initDll();
    if (self == nullptr) {
        return false;
    }
    RawChannel channel{self};
    bool sound = channel.Call(kGetFreqency) > 0.0;
    for (int fast = 0; fast < 2; ++fast) {
        channel.SetFast(fast != 0);
        const double counts = channel.Call(kGetGoodTick);
        const double seconds = channel.Call(kGetTick);
        const double time = channel.Call(kGetTime);
        const bool passed = channel.Passed(kNever);
        sound = sound && counts >= 0.0 && seconds >= 0.0 && time >= 0.0 && !passed &&
                (fast == 0 || IsWhole(counts));
    }
    sound = sound && channel.Call(kGetUndevidedTime) > 0.0;
    channel.Delete();
    return sound;
}

unsigned long __stdcall Work(void* argument) {
    Worker* worker = static_cast<Worker*>(argument);
    while (__atomic_load_n(&g_go, __ATOMIC_ACQUIRE) == 0) {
    }
    for (int i = 0; i < kChannelsPerThread; ++i) {
        if (!CreateReadAndDelete(worker->initDll)) {
            ++worker->unsound;
        }
    }
    return 0;
}

}  // namespace hst_threads_test

using namespace hst_threads_test;

int main() {
    void* module = OpenModule(ModuleFileName());
    if (!CHECK(module != nullptr)) {
        printf("cannot load %s: %s\n", ModuleFileName(), LastModuleError());
        return FinishChecks();
    }
    EntryFunction initDll = reinterpret_cast<EntryFunction>(FindModuleEntry(module, "InitDLL"));
    CountFunction liveChannels =
        reinterpret_cast<CountFunction>(FindModuleEntry(GetModuleHandleA("Velkor.dll"), "VelkorLiveChannels"));
    CountFunction destroyedChannels =
        reinterpret_cast<CountFunction>(FindModuleEntry(GetModuleHandleA("Velkor.dll"), "VelkorDestroyedChannels"));
    if (!CHECK(initDll != nullptr && liveChannels != nullptr && destroyedChannels != nullptr)) {
        return FinishChecks();
    }

    const int liveBefore = liveChannels();
    const int destroyedBefore = destroyedChannels();
    Worker workers[kThreads];
    void* threads[kThreads];
    int started = 0;
    for (int t = 0; t < kThreads; ++t) {
        workers[t] = Worker{initDll, 0};
        threads[t] = CreateThread(nullptr, 0, &Work, &workers[t], 0, nullptr);
        started += threads[t] != nullptr;
    }
    __atomic_store_n(&g_go, 1, __ATOMIC_RELEASE);
    int unsound = 0;
    for (int t = 0; t < kThreads; ++t) {
        if (threads[t] != nullptr) {
            WaitForSingleObject(threads[t], kWaitForever);
            CloseHandle(threads[t]);
        }
        unsound += workers[t].unsound;
    }
    printf("  %d threads, %d channels each: %d unsound, live host channels %d -> %d\n", started,
           kChannelsPerThread, unsound, liveBefore, liveChannels());
    CHECK(started == kThreads);
    CHECK(unsound == 0);
    CHECK(liveChannels() == liveBefore);
    CHECK(destroyedChannels() == destroyedBefore + kThreads * kChannelsPerThread);
    CloseModule(module);
    return FinishChecks();
}
