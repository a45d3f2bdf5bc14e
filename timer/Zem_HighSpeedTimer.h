// Zem_HighSpeedTimer: the "HighSpeedTimer" channel, a timing object of the host engine.
//
// This is the SDK header: other modules build against it and call the class exported from
// F9388FDD-EEEA-459F-9246-E7AC017E0062.dll directly. Its layout and virtual table are a binary
// contract with the engine (MSVC C++ ABI on Windows): the Kro_Channel part first, then the five
// fields below in order; slots 0..19 are Kro_Channel's, slots 20..28 the nine operations below in
// the order they are declared. Never reorder, insert or remove a virtual function or a field.
//
// Tick sources and units
// ----------------------
// A timer measures in "counts", the raw unit of the source in force:
// - high-resolution mode (the default, UseFastTimer false): ticks of the performance counter,
//   Frequency of them per second;
// - fast-timer mode (SetUseFastTimer(true)): milliseconds of the system tick count.
// Readings and accumulators are doubles in counts. Switching modes converts nothing: counts of the
// old source stay in the running clock and the interval accumulator, and counts of the new source
// are added to them. Frequency is always the performance counter's ticks per second, in both modes.
//
// The tick count wraps every 2^32 ms (about 49.7 days of uptime); in fast-timer mode a reading
// across the wrap still gives the true elapsed milliseconds.
//
// All readers (GetGoodTick, GetTick, GetTime, GetIfTimeHasPassed) measure from the one LastCount and
// move it to the new reading, so each sees only the counts since the previous reading by any of
// them, or since the last ResetTimer or SetUseFastTimer.
//
// Failures: nothing here throws or reports an error. A failed counter query is a reading of 0 that
// changes no state; no counts are lost, the next successful reading returns all of them. When the
// counter cannot be read while the timer is constructed, Frequency and LastCount hold 0 (so times
// divided by it come out as infinities or NaN, and SyncTime sets the clock to 0); nothing ever reads
// an indeterminate value.
//
// Threads: a timer has no locks. One caller at a time per timer; different timers are independent.
#pragma once

#include <stddef.h>

#include "HighSpeedTimerApi.h"
// With HST_USE_ENGINE_HEADERS the client has included the engine SDK's own Kro_Channel (and what it
// needs) before this header; the layout checks at the end then hold that base to the module's.
#if !defined(HST_USE_ENGINE_HEADERS)
#  include "Kro_Channel.h"
#endif

#pragma pack(push, 8)  // the binaries' layout, whatever packing the client has: see VelkorApi.h

class ZEM_HIGHSPEEDTIMER_API Zem_HighSpeedTimer : public Kro_Channel {
public:
    // Names the channel "HighSpeedTimer" with a child creation count of 1, asks the counter's
    // frequency once, and starts in high-resolution mode with both accumulators at 0 and LastCount
    // at a fresh counter reading. It runs this class's own ResetTimer, never an override.
    Zem_HighSpeedTimer();
    // Copies take no reading: a copy measures from its source's LastCount.
    Zem_HighSpeedTimer(const Zem_HighSpeedTimer& other);
    Zem_HighSpeedTimer& operator=(const Zem_HighSpeedTimer& other);
    // Makes no system call. Timers from InitDLL are ended with delete through any base pointer.
    ~Zem_HighSpeedTimer() override;

    // No heap arrays, for this class and every class derived from it. Slot 0 of the virtual table
    // is a scalar deleting destructor: an MSVC-built client's delete[] calls it with the array flag,
    // and it would destroy one element and free the block 4 bytes past its start. Arrays on the
    // stack, as members and in containers, and scalar new/delete, are unaffected.
    // ::new Zem_HighSpeedTimer[n] names the global operator new[] and so still compiles: it is not
    // supported either, for the same reason.
    static void* operator new[](size_t size) = delete;

    // Counts since the previous reading divided by Frequency: seconds in high-resolution mode,
    // milliseconds divided by the counter frequency (not seconds) in fast-timer mode.
    virtual double GetTick();

    // Counts since the previous reading, undivided: counter ticks, or milliseconds in fast-timer
    // mode. Moves LastCount to the new reading. 0, with nothing changed, when the counter fails.
    // Every other reader calls it through the virtual table, so an override here is what they see.
    virtual double GetGoodTick();

    // Adds the counts since the previous reading to the running clock and returns it: in seconds
    // in high-resolution mode, undivided counts (not seconds) in fast-timer mode.
    virtual double GetTime();

    // Sets the running clock to Frequency * time, in both modes; takes no reading, so the next
    // GetTime also adds the counts since the previous reading, which may predate this call.
    virtual void SyncTime(double time);

    // true: the tick count (milliseconds); false: the performance counter. Always restarts the
    // reading through ResetTimer (an override runs), also when the mode does not change.
    virtual void SetUseFastTimer(bool useFastTimer);

    // Adds the counts since the previous reading to the interval accumulator and answers whether
    // accumulator / Frequency is strictly greater than interval. On true the accumulator restarts
    // from 0: the excess beyond the interval is dropped. The quotient is seconds in high-resolution
    // mode and milliseconds divided by the counter frequency in fast-timer mode. A NaN interval never
    // passes, +infinity never passes, a negative interval passes whenever time does not go back.
    virtual bool GetIfTimeHasPassed(double interval);

    // Restarts the reading: LastCount takes a fresh reading of the source in force (unchanged when
    // the counter fails). The counts since the previous reading reach neither accumulator.
    virtual void ResetTimer();

    // "Undevided" and "Freqency" are the engine's own spellings of these two names: they are
    // exported and called under them, so they are kept as they are.

    // The performance counter's absolute value in ticks (in both modes; divide by GetFreqency for
    // seconds), or 0 when it cannot be read. Reads and writes no field.
    virtual double GetUndevidedTime();

    // The performance counter's ticks per second, in both modes.
    virtual double GetFreqency();

protected:
    double LastCount;    // previous reading, in counts of the source in force
    double PassedCount;  // interval accumulator, in counts
    double TimeCount;    // running clock, in counts
    bool UseFastTimer;   // false: performance counter; true: millisecond tick count
    double Frequency;    // performance counter ticks per second (0 if unreadable at construction)

private:
    friend struct ZemHighSpeedTimerLayout;
};

#pragma pack(pop)

// The layout the module was built with, on 32-bit Windows: a client that sees another one would
// read and write the wrong bytes of every timer (a derived class's first field overlaying
// Frequency, say), so it must not compile. clang ignores the #pragma pack(push, 8) above under
// -fpack-struct=4 or =2 (what clang-cl makes of /Zp4 and /Zp2), and an engine SDK's Kro_Channel
// (HST_USE_ENGINE_HEADERS) may differ in size from the module's.
#if defined(_WIN32) && defined(_M_IX86)
#  if defined(__clang__)
#    pragma clang diagnostic push
#    pragma clang diagnostic ignored "-Winvalid-offsetof"  // offsetof on a class with virtual functions
#  endif
struct ZemHighSpeedTimerLayout {
#  define ZEM_LAYOUT_ADVICE                                                                        \
    ": this translation unit lays Zem_HighSpeedTimer out differently from the module's 88 bytes. " \
    "Build without /Zp or -fpack-struct (8-byte packing; the header's #pragma pack cannot undo "   \
    "them under clang), and with a Kro_Channel base of 0x30 bytes"
    static_assert(sizeof(Zem_HighSpeedTimer) == 88, "sizeof(Zem_HighSpeedTimer) is not 88" ZEM_LAYOUT_ADVICE);
    static_assert(offsetof(Zem_HighSpeedTimer, LastCount) == 0x30, "LastCount is not at 0x30" ZEM_LAYOUT_ADVICE);
    static_assert(offsetof(Zem_HighSpeedTimer, PassedCount) == 0x38, "PassedCount is not at 0x38" ZEM_LAYOUT_ADVICE);
    static_assert(offsetof(Zem_HighSpeedTimer, TimeCount) == 0x40, "TimeCount is not at 0x40" ZEM_LAYOUT_ADVICE);
    static_assert(offsetof(Zem_HighSpeedTimer, UseFastTimer) == 0x48, "UseFastTimer is not at 0x48" ZEM_LAYOUT_ADVICE);
    static_assert(offsetof(Zem_HighSpeedTimer, Frequency) == 0x50, "Frequency is not at 0x50" ZEM_LAYOUT_ADVICE);
#  undef ZEM_LAYOUT_ADVICE
};
#  if defined(__clang__)
#    pragma clang diagnostic pop
#  endif
#endif
