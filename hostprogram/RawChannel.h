// A channel as the engine reaches it: through the entry functions and raw virtual table slots,
// without any declaration of the channel class. Slots 0..19 are Kro_Channel's (slot 0 the
// scalar deleting destructor, MSVC ABI); the timer's own operations follow from slot 20.
#pragma once

#include <stdint.h>

#include "HighSpeedTimerIdentity.h"

typedef void* (__cdecl* EntryFunction)();
typedef double(__thiscall* DoubleOperation)(void*);
typedef void(__thiscall* VoidOperation)(void*);
typedef void(__thiscall* BoolSetter)(void*, bool);
typedef void(__thiscall* DoubleSetter)(void*, double);
typedef bool(__thiscall* IntervalTest)(void*, double);
typedef void*(__thiscall* DeletingDestructor)(void*, unsigned);

enum Slot {
    kGetTick = 20, kGetGoodTick, kGetTime, kSyncTime, kSetUseFastTimer,
    kGetIfTimeHasPassed, kResetTimer, kGetUndevidedTime, kGetFreqency
};

const char kModuleFile[] = ZEM_HIGHSPEEDTIMER_MODULE_FILE;

struct RawChannel {
    void* self;
    void** vtable() const { return *static_cast<void***>(self); }
    double Call(Slot slot) const { return reinterpret_cast<DoubleOperation>(vtable()[slot])(self); }
    void Reset() const { reinterpret_cast<VoidOperation>(vtable()[kResetTimer])(self); }
    void SetFast(bool fast) const { reinterpret_cast<BoolSetter>(vtable()[kSetUseFastTimer])(self, fast); }
    void Sync(double time) const { reinterpret_cast<DoubleSetter>(vtable()[kSyncTime])(self, time); }
    bool Passed(double interval) const {
        return reinterpret_cast<IntervalTest>(vtable()[kGetIfTimeHasPassed])(self, interval);
    }
    // delete through the virtual destructor: flag 1 frees the memory too.
    void Delete() const { reinterpret_cast<DeletingDestructor>(vtable()[0])(self, 1); }
};
