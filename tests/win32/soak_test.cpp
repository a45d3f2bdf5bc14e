// Soak of the real DLL: a million InitDLL/delete cycles and a thousand load/unload cycles, with the
// process's private bytes and the host's live channel count read before and after.
#include <stdint.h>

#include "HostProgram.h"
#include "RawChannel.h"
#include "Win32Process.h"
#include "WinCheck.h"

namespace {

typedef int (*CountFunction)();

constexpr int kChannelCycles = 1000000;
constexpr int kLoadCycles = 1000;
constexpr long kAllowedGrowth = 256 * 1024;  // one leaked channel per cycle would be ~88 MB

long Growth(size_t before, size_t after) { return static_cast<long>(after) - static_cast<long>(before); }

void SoakChannels() {
    void* module = OpenModule(ModuleFileName());
    if (!CHECK(module != nullptr)) return;
    EntryFunction initDll = reinterpret_cast<EntryFunction>(FindModuleEntry(module, "InitDLL"));
    CountFunction liveChannels =
        reinterpret_cast<CountFunction>(FindModuleEntry(GetModuleHandleA("Velkor.dll"), "VelkorLiveChannels"));
    if (!CHECK(initDll != nullptr && liveChannels != nullptr)) return;

    // One round first, so that the heap has grown to its working size before the measurement.
    RawChannel{initDll()}.Delete();
    const int liveBefore = liveChannels();
    const size_t before = PrivateBytes();
    int failures = 0;
    for (int i = 0; i < kChannelCycles; ++i) {
        void* channel = initDll();
        if (channel == nullptr) {
            ++failures;
            continue;
        }
        RawChannel timer{channel};
        timer.Call(kGetGoodTick);
        timer.Delete();
    }
    const size_t after = PrivateBytes();
    printf("  %d InitDLL/delete cycles: private bytes %lu -> %lu (%+ld), live host channels %d -> %d\n",
           kChannelCycles, static_cast<unsigned long>(before), static_cast<unsigned long>(after),
           Growth(before, after), liveBefore, liveChannels());
    CHECK(failures == 0);
    CHECK(before > 0);
    CHECK(Growth(before, after) < kAllowedGrowth);
    CHECK(liveChannels() == liveBefore);
    CloseModule(module);
}

void SoakLoading() {
    // The first load maps the module and Velkor.dll; measure from the state after one cycle.
    void* first = OpenModule(ModuleFileName());
    if (!CHECK(first != nullptr)) return;
    CloseModule(first);
    const size_t before = PrivateBytes();
    int failures = 0;
    int stillLoaded = 0;
    for (int i = 0; i < kLoadCycles; ++i) {
        void* module = OpenModule(ModuleFileName());
        EntryFunction getType = module ? reinterpret_cast<EntryFunction>(FindModuleEntry(module, "GetType")) : nullptr;
        EntryFunction initDll = module ? reinterpret_cast<EntryFunction>(FindModuleEntry(module, "InitDLL")) : nullptr;
        void* channel = initDll ? initDll() : nullptr;
        if (getType == nullptr || channel == nullptr || static_cast<const char*>(getType())[0] != 'H') {
            ++failures;
        }
        if (channel != nullptr) RawChannel{channel}.Delete();
        if (module != nullptr) CloseModule(module);
        stillLoaded += GetModuleHandleA(ModuleFileName()) != nullptr;
    }
    const size_t after = PrivateBytes();
    printf("  %d load/unload cycles: private bytes %lu -> %lu (%+ld)\n", kLoadCycles,
           static_cast<unsigned long>(before), static_cast<unsigned long>(after), Growth(before, after));
    CHECK(failures == 0);
    CHECK(stillLoaded == 0);
    CHECK(Growth(before, after) < kAllowedGrowth);
}

}  // namespace

int main() {
    SoakChannels();
    SoakLoading();
    return FinishChecks();
}
