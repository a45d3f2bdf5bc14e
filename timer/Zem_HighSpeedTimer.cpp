#include "Zem_HighSpeedTimer.h"

#include "OwnVtable.h"
#include "WindowsTiming.h"

namespace {

const char kChannelName[] = "HighSpeedTimer";

// The tick count is 32 bits of milliseconds, so it wraps every 2^32 ms (about 49.7 days).
constexpr double kTickCountPeriod = 4294967296.0;  // 2^32

// GetGoodTick's work: the counts since lastCount, moving lastCount to the new reading.
inline double TakeReading(double& lastCount, bool useFastTimer) {
    if (useFastTimer) {
        const double reading = static_cast<double>(GetTickCount());
        double elapsed = reading - lastCount;
        // Both readings are in [0, 2^32), so a negative difference can only mean the tick count
        // wrapped in between: taken modulo 2^32 it is the true elapsed milliseconds.
        if (elapsed < 0.0) {
            elapsed += kTickCountPeriod;
        }
        lastCount = reading;
        return elapsed;
    }
    int64_t counter;
    if (QueryPerformanceCounter(&counter) == 0) {
        return 0.0;
    }
    const double reading = static_cast<double>(counter);
    const double elapsed = reading - lastCount;
    lastCount = reading;
    return elapsed;
}

#if defined(__GNUC__) || defined(__clang__)
#  define ZEM_EXPECTED(condition) __builtin_expect(static_cast<bool>(condition), true)
#else
#  define ZEM_EXPECTED(condition) (condition)
#endif

// The readers' reading: GetGoodTick by virtual dispatch, or its work inline when the object is
// exactly a Zem_HighSpeedTimer, so no override can exist (see OwnVtable.h). Same result either way.
// Channels from InitDLL are exact timers, so the inline reading is the path laid out straight
// through; the dispatch for derived classes is the branch away from it.
inline double ReaderCounts(Zem_HighSpeedTimer& timer, double& lastCount, bool useFastTimer) {
    if (ZEM_EXPECTED(ZemIsExactlyHighSpeedTimer(&timer))) {
        return TakeReading(lastCount, useFastTimer);
    }
    return timer.GetGoodTick();
}

}  // namespace

Zem_HighSpeedTimer::Zem_HighSpeedTimer() : Kro_Channel() {
    // The layout the DLL is built with is asserted in the header, for this file and its clients.
    SetChannelName(kChannelName);
    SetChildCreationCount(1);

    // Defined values before the first counter query: if the counter cannot be read, these zeros
    // are what the timer holds (see the header).
    Frequency = 0.0;
    LastCount = 0.0;
    int64_t counter = 0;
    if (QueryPerformanceCounter(&counter) != 0) {
        int64_t ticksPerSecond = 0;
        QueryPerformanceFrequency(&ticksPerSecond);  // its result says nothing the value does not
        Frequency = static_cast<double>(ticksPerSecond);
    }
    UseFastTimer = false;
    PassedCount = 0.0;
    TimeCount = 0.0;
    Zem_HighSpeedTimer::ResetTimer();  // our own, even when constructing a derived class
}

Zem_HighSpeedTimer::Zem_HighSpeedTimer(const Zem_HighSpeedTimer& other)
    : Kro_Channel(other),
      LastCount(other.LastCount),
      PassedCount(other.PassedCount),
      TimeCount(other.TimeCount),
      UseFastTimer(other.UseFastTimer),
      Frequency(other.Frequency) {}

Zem_HighSpeedTimer& Zem_HighSpeedTimer::operator=(const Zem_HighSpeedTimer& other) {
    Kro_Channel::operator=(other);
    LastCount = other.LastCount;
    PassedCount = other.PassedCount;
    TimeCount = other.TimeCount;
    UseFastTimer = other.UseFastTimer;
    Frequency = other.Frequency;
    return *this;
}

Zem_HighSpeedTimer::~Zem_HighSpeedTimer() = default;

double Zem_HighSpeedTimer::GetGoodTick() {
    return TakeReading(LastCount, UseFastTimer);
}


void Zem_HighSpeedTimer::ResetTimer() {
    if (UseFastTimer) {
        LastCount = static_cast<double>(GetTickCount());
        return;
    }
    int64_t counter;
    if (QueryPerformanceCounter(&counter) != 0) {
        LastCount = static_cast<double>(counter);
    }
}

void Zem_HighSpeedTimer::SetUseFastTimer(bool useFastTimer) {
    UseFastTimer = useFastTimer;
    ResetTimer();
}

double Zem_HighSpeedTimer::GetTick() {
    return ReaderCounts(*this, LastCount, UseFastTimer) / Frequency;
}

double Zem_HighSpeedTimer::GetTime() {
    // ReaderCounts spelled out, so that the exact timer's path reads the mode once: the inline
    // reading cannot change it, while an override of GetGoodTick might.
    double counts;
    bool fast;
    if (ZEM_EXPECTED(ZemIsExactlyHighSpeedTimer(this))) {
        fast = UseFastTimer;
        counts = TakeReading(LastCount, fast);
    } else {
        counts = GetGoodTick();
        fast = UseFastTimer;
    }
    TimeCount += counts;
    return fast ? TimeCount : TimeCount / Frequency;  // fast: milliseconds, undivided
}

void Zem_HighSpeedTimer::SyncTime(double time) {
    // In fast-timer mode too: the clock then holds the new time in counter ticks, to which
    // GetTime goes on adding milliseconds.
    TimeCount = Frequency * time;
}

bool Zem_HighSpeedTimer::GetIfTimeHasPassed(double interval) {
    const double counts = ReaderCounts(*this, LastCount, UseFastTimer);
    PassedCount += counts;
    // Strict and unordered-false: equal, or NaN on either side, is not "passed".
    if (PassedCount / Frequency > interval) {
        PassedCount = 0.0;  // the excess beyond the interval is dropped, not carried
        return true;
    }
    return false;
}

double Zem_HighSpeedTimer::GetUndevidedTime() {
    int64_t counter;
    if (QueryPerformanceCounter(&counter) == 0) {
        return 0.0;
    }
    return static_cast<double>(counter);
}

double Zem_HighSpeedTimer::GetFreqency() {
    return Frequency;
}
