// The module as the engine sees it: LoadLibrary, GetProcAddress and raw virtual table slots, with
// no declaration of the channel class. Timing is checked only for order and rough bounds.
#include <stdint.h>

#include "ChannelType.h"
#include "HostProgram.h"
#include "ImportPatch.h"
#include "HighSpeedTimerIdentity.h"
#include "RawChannel.h"
#include "VelkorStandIn.h"
#include "Win32Process.h"
#include "WinCheck.h"

namespace {

const char* const kSlotExports[] = {
    "?GetTick@Zem_HighSpeedTimer@@UAENXZ",
    "?GetGoodTick@Zem_HighSpeedTimer@@UAENXZ",
    "?GetTime@Zem_HighSpeedTimer@@UAENXZ",
    "?SyncTime@Zem_HighSpeedTimer@@UAEXN@Z",
    "?SetUseFastTimer@Zem_HighSpeedTimer@@UAEX_N@Z",
    "?GetIfTimeHasPassed@Zem_HighSpeedTimer@@UAE_NN@Z",
    "?ResetTimer@Zem_HighSpeedTimer@@UAEXXZ",
    "?GetUndevidedTime@Zem_HighSpeedTimer@@UAENXZ",
    "?GetFreqency@Zem_HighSpeedTimer@@UAENXZ",
};
typedef int (*CountFunction)();

bool IsWhole(double value) { return value == static_cast<double>(static_cast<int32_t>(value)); }

void CheckRecord(EntryFunction getType) {
    unsigned char* record = static_cast<unsigned char*>(getType());
    CHECK(record != nullptr);
    CHECK(getType() == record);
    static const unsigned char guid[16] = ZEM_HIGHSPEEDTIMER_GUID_BYTES;
    const char name[] = ZEM_HIGHSPEEDTIMER_TYPE_NAME;
    bool fields = true;
    bool hostBytes = true;
    for (unsigned offset = 0; offset < 132; ++offset) {
        int expected = -1;  // the host's byte: the stand-in constructor's pattern
        if (offset < 15) expected = static_cast<unsigned char>(name[offset]);
        else if (offset >= 0x50 && offset < 0x60) expected = guid[offset - 0x50];
        else if (offset >= 0x60 && offset < 0x70) expected = guid[offset - 0x60];
        else if (offset >= 0x78 && offset < 0x80) expected = offset == 0x7C ? 1 : 0;
        if (expected >= 0) {
            fields = fields && record[offset] == expected;
        } else {
            hostBytes = hostBytes && record[offset] == VelkorRecordPattern(offset);
        }
    }
    CHECK(fields);
    CHECK(hostBytes);

    record[0] = 'X';
    record[0x7C] = 7;
    record[20] = 0x11;  // a host byte after the name's zero
    getType();
    CHECK(record[0] == 'H' && record[0x7C] == 1);
    CHECK(record[20] == 0x11);
    record[20] = VelkorRecordPattern(20);
}

void CheckSlots(void* module, const RawChannel& channel) {
    for (int slot = kGetTick; slot <= kGetFreqency; ++slot) {
        void* exported = FindModuleEntry(module, kSlotExports[slot - kGetTick]);
        if (!CHECK(exported != nullptr && channel.vtable()[slot] == exported)) {
            printf("  slot %d does not hold %s\n", slot, kSlotExports[slot - kGetTick]);
        }
    }
    CHECK(FindModuleEntry(module, "??_7Zem_HighSpeedTimer@@6B@") == channel.vtable());
}

int g_goodTickCalls = 0;
double __thiscall CountingGoodTick(void*) {
    ++g_goodTickCalls;
    return 0.0;
}

int ReadersCallingGoodTick(const RawChannel& channel) {
    g_goodTickCalls = 0;
    channel.Call(kGetTick);
    channel.Call(kGetTime);
    channel.Passed(1e9);
    return g_goodTickCalls;
}

// The readers of an exact timer take their reading inline, without GetGoodTick's slot; an object
// with any other table (a derived class's) has every reading go through the slot. Seen by putting
// a counting function into slot 21 of the class's own table and of a copy of it.
void CheckInlineReadingForExactTimers(const RawChannel& channel) {
    void** table = channel.vtable();
    void* const original = table[kGetGoodTick];
    unsigned long protection = 0;
    if (!CHECK(VirtualProtect(&table[kGetGoodTick], sizeof(void*), win32::kPageReadWrite, &protection) != 0)) {
        return;
    }
    table[kGetGoodTick] = reinterpret_cast<void*>(&CountingGoodTick);
    CHECK(ReadersCallingGoodTick(channel) == 0);

    void* derivedTable[kGetFreqency + 1];
    for (int slot = 0; slot <= kGetFreqency; ++slot) {
        derivedTable[slot] = table[slot];
    }
    *static_cast<void***>(channel.self) = derivedTable;
    CHECK(ReadersCallingGoodTick(channel) == 3);
    *static_cast<void***>(channel.self) = table;

    table[kGetGoodTick] = original;
    VirtualProtect(&table[kGetGoodTick], sizeof(void*), protection, &protection);
}

void CheckBehaviourOnTheRealClocks(const RawChannel& channel) {
    long long frequency = 0;
    QueryPerformanceFrequency(&frequency);
    CHECK(channel.Call(kGetFreqency) == static_cast<double>(frequency));
    CHECK(frequency > 0);

    channel.Reset();
    SleepMilliseconds(20);
    const double counts = channel.Call(kGetGoodTick);
    CHECK(counts >= 0.015 * frequency && counts < 5.0 * frequency);
    SleepMilliseconds(20);
    const double tick = channel.Call(kGetTick);
    CHECK(tick >= 0.015 && tick < 5.0);

    const double first = channel.Call(kGetTime);
    SleepMilliseconds(5);
    const double second = channel.Call(kGetTime);
    CHECK(second > first);
    channel.Sync(100.0);
    const double synced = channel.Call(kGetTime);
    CHECK(synced >= 100.0 && synced < 105.0);

    channel.Passed(0.0);
    SleepMilliseconds(30);
    CHECK(channel.Passed(0.01));
    CHECK(!channel.Passed(1000.0));

    long long before = 0, after = 0;
    QueryPerformanceCounter(&before);
    const double undivided = channel.Call(kGetUndevidedTime);
    QueryPerformanceCounter(&after);
    CHECK(undivided >= static_cast<double>(before) && undivided <= static_cast<double>(after));

    channel.SetFast(true);
    SleepMilliseconds(50);
    const double milliseconds = channel.Call(kGetGoodTick);
    CHECK(milliseconds >= 30.0 && milliseconds < 5000.0 && IsWhole(milliseconds));
    const double fastTime = channel.Call(kGetTime);
    CHECK(fastTime > synced * static_cast<double>(frequency) * 0.99);  // counter ticks plus milliseconds
    CHECK(channel.Call(kGetFreqency) == static_cast<double>(frequency));
    channel.SetFast(false);
    SleepMilliseconds(10);
    const double back = channel.Call(kGetTick);
    CHECK(back >= 0.005 && back < 5.0);
}

// The module's clock, played through its import table: every reading, the inline one included,
// goes through the entries that ReplaceImport rewrites.
int64_t g_scriptedCounter = 0;
int __stdcall ScriptedCounter(int64_t* count) {
    *count = g_scriptedCounter;
    return 1;
}
int __stdcall ScriptedFrequency(int64_t* frequency) {
    *frequency = 1000;
    return 1;
}

void CheckScriptedClockThroughTheImportTable(void* module, EntryFunction initDll) {
    void* counter = nullptr;
    void* frequency = nullptr;
    CHECK(ReplaceImport(module, "KERNEL32.dll", "QueryPerformanceCounter",
                        reinterpret_cast<void*>(&ScriptedCounter), &counter));
    CHECK(ReplaceImport(module, "kernel32.dll", "QueryPerformanceFrequency",
                        reinterpret_cast<void*>(&ScriptedFrequency), &frequency));
    CHECK(!ReplaceImport(module, "kernel32.dll", "NoSuchFunction", nullptr, nullptr));
    g_scriptedCounter = 7000;
    void* timer = initDll();
    if (CHECK(timer != nullptr)) {
        RawChannel channel{timer};
        CHECK(channel.Call(kGetFreqency) == 1000.0);
        g_scriptedCounter = 7500;
        CHECK(channel.Call(kGetTick) == 0.5);
        CHECK(channel.Call(kGetUndevidedTime) == 7500.0);
        channel.Delete();
    }
    ReplaceImport(module, "kernel32.dll", "QueryPerformanceCounter", counter, nullptr);
    ReplaceImport(module, "kernel32.dll", "QueryPerformanceFrequency", frequency, nullptr);
}

// The counter can also be made to fail: it then returns 0 and stores a value that must not be used.
bool g_counterFails = false;
constexpr int64_t kValueOfAFailedQuery = 123456789;
int __stdcall FailingCounter(int64_t* count) {
    *count = g_counterFails ? kValueOfAFailedQuery : g_scriptedCounter;
    return g_counterFails ? 0 : 1;
}

// The five fields, at the offsets of the DLL's 32-bit layout.
struct RawFields {
    double lastCount, passedCount, timeCount, frequency;
    unsigned char useFastTimer;
};
RawFields ReadFields(void* timer) {
    const unsigned char* bytes = static_cast<const unsigned char*>(timer);
    RawFields fields;
    fields.lastCount = *reinterpret_cast<const double*>(bytes + 0x30);
    fields.passedCount = *reinterpret_cast<const double*>(bytes + 0x38);
    fields.timeCount = *reinterpret_cast<const double*>(bytes + 0x40);
    fields.useFastTimer = bytes[0x48];
    fields.frequency = *reinterpret_cast<const double*>(bytes + 0x50);
    return fields;
}

// A channel whose block held other bytes before: the runtime's heap hands a freed block of the
// same size out again, so a field the constructor left unset would show the pattern.
void* ChannelOnUsedMemory(EntryFunction initDll) {
    const size_t channelSize = 88;
    void* used = malloc(channelSize);
    if (used != nullptr) {
        for (size_t i = 0; i < channelSize; ++i) static_cast<unsigned char*>(used)[i] = 0x5A;
        free(used);
    }
    void* timer = initDll();
    if (timer != used) {
        printf("  note: the channel did not reuse the patterned block\n");
    }
    return timer;
}

// The counter failing in the built DLL, through its import table: Frequency and LastCount 0 when
// it fails at construction; while it fails, readings of 0 that change nothing, the clock standing
// still, the interval still compared with the sum, ResetTimer and SetUseFastTimer keeping
// LastCount; once it works again, every count since the last good reading.
void CheckCounterFailureThroughTheImportTable(void* module, EntryFunction initDll) {
    void* counter = nullptr;
    void* frequency = nullptr;
    if (!CHECK(ReplaceImport(module, "kernel32.dll", "QueryPerformanceCounter",
                             reinterpret_cast<void*>(&FailingCounter), &counter)) ||
        !CHECK(ReplaceImport(module, "kernel32.dll", "QueryPerformanceFrequency",
                             reinterpret_cast<void*>(&ScriptedFrequency), &frequency))) {
        return;
    }

    g_counterFails = true;
    void* unreadable = ChannelOnUsedMemory(initDll);
    if (CHECK(unreadable != nullptr)) {
        RawChannel channel{unreadable};
        const RawFields fields = ReadFields(unreadable);
        CHECK(fields.frequency == 0.0);
        CHECK(fields.lastCount == 0.0);
        CHECK(fields.passedCount == 0.0 && fields.timeCount == 0.0 && fields.useFastTimer == 0);
        CHECK(channel.Call(kGetFreqency) == 0.0);
        CHECK(channel.Call(kGetUndevidedTime) == 0.0);
        channel.Sync(3.0);
        CHECK(ReadFields(unreadable).timeCount == 0.0);  // Frequency * 3
        g_counterFails = false;
        g_scriptedCounter = 5000;
        CHECK(channel.Call(kGetGoodTick) == 5000.0);  // from LastCount 0
        channel.Delete();
    }

    g_scriptedCounter = 7000;
    void* timer = initDll();
    if (CHECK(timer != nullptr)) {
        RawChannel channel{timer};
        CHECK(ReadFields(timer).frequency == 1000.0 && ReadFields(timer).lastCount == 7000.0);
        g_scriptedCounter = 7500;
        CHECK(channel.Call(kGetTime) == 0.5);
        g_scriptedCounter = 7700;
        CHECK(!channel.Passed(10.0));  // 200 counts in the sum

        g_counterFails = true;
        CHECK(channel.Call(kGetTick) == 0.0);
        CHECK(channel.Call(kGetGoodTick) == 0.0);
        CHECK(channel.Call(kGetTime) == 0.5);
        CHECK(channel.Call(kGetUndevidedTime) == 0.0);
        CHECK(!channel.Passed(0.3));
        CHECK(channel.Passed(0.1));   // the sum of 0.2 s still compared, then restarted
        CHECK(!channel.Passed(0.0));  // the failed readings added nothing
        channel.Reset();
        channel.SetFast(false);
        RawFields fields = ReadFields(timer);
        CHECK(fields.lastCount == 7700.0 && fields.passedCount == 0.0 && fields.timeCount == 500.0);

        g_counterFails = false;
        g_scriptedCounter = 8000;
        CHECK(channel.Call(kGetGoodTick) == 300.0);  // every count since the last good reading
        g_scriptedCounter = 8250;
        CHECK(channel.Call(kGetTime) == 0.75);

        // Back from fast-timer mode with a failing counter: LastCount keeps the tick count's reading.
        channel.SetFast(true);
        const double milliseconds = ReadFields(timer).lastCount;
        g_counterFails = true;
        channel.SetFast(false);
        fields = ReadFields(timer);
        CHECK(fields.useFastTimer == 0 && fields.lastCount == milliseconds);
        channel.Reset();
        CHECK(ReadFields(timer).lastCount == milliseconds);
        g_counterFails = false;
        channel.Delete();
    }
    ReplaceImport(module, "kernel32.dll", "QueryPerformanceCounter", counter, nullptr);
    ReplaceImport(module, "kernel32.dll", "QueryPerformanceFrequency", frequency, nullptr);
}

// The runtime's operator new answers null once its heap is exhausted (it does not throw), so a
// full heap shows InitDLL's null test in the built DLL, compiled at full optimisation.
void CheckInitDllWhenTheHeapIsExhausted(EntryFunction initDll, CountFunction liveChannels) {
    void* blocks = nullptr;  // each block holds the address of the one taken before it
    for (size_t size = size_t{1} << 28; size >= sizeof(void*); size /= 2) {
        while (void* block = malloc(size)) {
            *static_cast<void**>(block) = blocks;
            blocks = block;
        }
    }
    const int liveBefore = liveChannels();
    void* channel = initDll();
    const int liveAfter = liveChannels();
    while (blocks != nullptr) {
        void* next = *static_cast<void**>(blocks);
        free(blocks);
        blocks = next;
    }
    CHECK(channel == nullptr);
    CHECK(liveAfter == liveBefore);  // nothing was constructed
    void* later = initDll();
    CHECK(later != nullptr);
    if (later != nullptr) RawChannel{later}.Delete();
    if (channel != nullptr) RawChannel{channel}.Delete();
}

}  // namespace

int main() {
    void* module = OpenModule(ModuleFileName());
    if (!CHECK(module != nullptr)) {
        printf("cannot load %s: %s\n", ModuleFileName(), LastModuleError());
        return FinishChecks();
    }
    EntryFunction getType = reinterpret_cast<EntryFunction>(FindModuleEntry(module, "GetType"));
    EntryFunction initDll = reinterpret_cast<EntryFunction>(FindModuleEntry(module, "InitDLL"));
    void* velkor = GetModuleHandleA("Velkor.dll");
    CountFunction liveChannels =
        reinterpret_cast<CountFunction>(FindModuleEntry(velkor, "VelkorLiveChannels"));
    if (!CHECK(getType != nullptr && initDll != nullptr && liveChannels != nullptr)) {
        return FinishChecks();
    }

    // Thread notifications are off for the module, and only for it (Velkor.dll keeps them).
    const int64_t flags = LoaderFlags(module);
    CHECK(flags >= 0 && (flags & kLoaderNoThreadCalls) != 0);
    const int64_t velkorFlags = LoaderFlags(velkor);
    CHECK(velkorFlags >= 0 && (velkorFlags & kLoaderNoThreadCalls) == 0);

    CheckRecord(getType);

    const int liveBefore = liveChannels();
    void* first = initDll();
    void* second = initDll();
    CHECK(first != nullptr && second != nullptr && first != second);
    CHECK(liveChannels() == liveBefore + 2);
    if (first != nullptr && second != nullptr) {
        RawChannel a{first};
        RawChannel b{second};
        CheckSlots(module, a);
        CHECK(a.vtable() == b.vtable());
        CheckBehaviourOnTheRealClocks(a);
        CheckInlineReadingForExactTimers(a);
        b.Delete();
        a.Delete();
    }
    CHECK(liveChannels() == liveBefore);

    CheckScriptedClockThroughTheImportTable(module, initDll);
    CheckCounterFailureThroughTheImportTable(module, initDll);
    CheckInitDllWhenTheHeapIsExhausted(initDll, liveChannels);
    CloseModule(module);
    CHECK(GetModuleHandleA(ModuleFileName()) == nullptr);
    return FinishChecks();
}
