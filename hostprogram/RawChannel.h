// A channel as the engine reaches it: through the entry functions and raw virtual table slots,
// without any declaration of the channel class. Slots 0..19 are Kro_Channel's (slot 0 the
// scalar deleting destructor, MSVC ABI); the timer's own operations follow from slot 20.
#pragma once

#include <stdint.h>


// GCC (mingw-w64, C++20) says the thiscall attribute is "used for non-class method" on these
// pointer types, yet passes 'self' in ECX and lets the callee pop the rest, as __thiscall is.
#if defined(__GNUC__) && !defined(__clang__)
#  pragma GCC diagnostic push
#  pragma GCC diagnostic ignored "-Wattributes"
#endif
using EntryFunction = void*(__cdecl*)();
using DoubleOperation = double(__thiscall*)(void*);
using VoidOperation = void(__thiscall*)(void*);
using BoolSetter = void(__thiscall*)(void*, bool);
using DoubleSetter = void(__thiscall*)(void*, double);
using IntervalTest = bool(__thiscall*)(void*, double);
using DeletingDestructor = void*(__thiscall*)(void*, unsigned);
#if defined(__GNUC__) && !defined(__clang__)
#  pragma GCC diagnostic pop
#endif

enum Slot {
    kGetTick = 20, kGetGoodTick, kGetTime, kSyncTime, kSetUseFastTimer,
    kGetIfTimeHasPassed, kResetTimer, kGetUndevidedTime, kGetFreqency
};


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
