#include "Plan.h"

#include <array>
#include <bit>
#include <cstddef>

namespace hst::compare {
namespace {

constexpr std::array<int64_t, 5> kFrequencies = {1, 1000, 3579545, 10000000, 12884901895LL /* above 2^32 */};
constexpr std::array<int64_t, 5> kCounterStarts = {0, 1000000, 9007199254740892LL /* near 2^53 */,
                                                   4611686018427387904LL /* 2^62 */, -1000};
constexpr std::array<uint32_t, 5> kTickStarts = {0, 1000, 2147483600u, 4294967000u, 4294967290u};

// Intervals and times at the edges, as bit patterns, and ordinary ones a game would use.
constexpr std::array<uint64_t, 10> kEdges = {
    0x0000000000000000ull,  // 0
    0x8000000000000000ull,  // -0
    0x0000000000000001ull,  // the smallest subnormal
    0x0010000000000000ull,  // the smallest normal
    0x7FEFFFFFFFFFFFFFull,  // the largest finite
    0xFFEFFFFFFFFFFFFFull,  // its negative
    0x7FF8000000000000ull,  // NaN
    0xFFF8000000000123ull,  // NaN with another sign and payload
    0x7FF0000000000000ull,  // +infinity
    0xFFF0000000000000ull,  // -infinity
};
constexpr std::array<double, 9> kOrdinary = {0.5, 1.0, 1.0 / 60.0, 0.1, 0.001, 3600.0, -1.0, 1e-9, 1e12};

// One session in eight runs on past its usual end with up to kMaxTimers timers: more timers
// alive at once and longer accumulations. Its own generator, so that the usual part of every
// session is what it has always been for its seed.
constexpr uint32_t kWideOneIn = 8;
// One session in sixteen ends with the steps at scale, from a generator of its own too, and one
// in thirty-two with long use, from another.
constexpr uint32_t kScaleOneIn = 16;
constexpr uint32_t kLongOneIn = 32;
constexpr int kUsualTimers = 4;

template <typename T, size_t N>
T Pick(Random& random, const std::array<T, N>& values) {
    return values[random.Below(static_cast<uint32_t>(N))];
}

double EdgeValue(Random& random) {
    if (random.Below(2) == 0) {
        return std::bit_cast<double>(Pick(random, kEdges));
    }
    return Pick(random, kOrdinary);
}

int64_t Moved(int64_t value, int64_t by) {
    // Wrapping, as two's complement does: no move here comes near the ends of 64 bits.
    return static_cast<int64_t>(static_cast<uint64_t>(value) + static_cast<uint64_t>(by));
}

// A clock step: steady, a jump ahead, standing still, going back, or near and across the wraps.
Step ClockStep(Random& random, const ClockState& clock) {
    Step step;
    const uint32_t what = random.Below(14);
    const double frequency = static_cast<double>(clock.frequency);
    const int64_t frame = frequency >= 60.0 ? static_cast<int64_t>(frequency / 60.0) : 1;
    const int64_t tenth = static_cast<int64_t>(frequency / 10.0);
    if (what < 4) {
        const std::array<int64_t, 4> moves = {frame, clock.frequency * 3600, 0, -tenth - 1};
        step.kind = StepKind::kSetCounter;
        step.value = Moved(clock.counter, moves[what]);
    } else if (what < 10) {
        const std::array<uint32_t, 6> moves = {16u, 3600000u, 0u, static_cast<uint32_t>(-100), 0u, 0u};
        uint32_t ticks = clock.tickCount + moves[what - 4];
        if (what == 8) {
            ticks = 4294967290u + random.Below(6);  // just before the wrap
        } else if (what == 9) {
            ticks = clock.tickCount + 10 + random.Below(30);  // across it when it was near
        }
        step.kind = StepKind::kSetTickCount;
        step.value = ticks;
    } else if (what < 13) {
        step.kind = StepKind::kCounterFails;
        step.flag = !clock.fails;
    } else {
        step.kind = StepKind::kSetFrequency;
        step.value = Pick(random, kFrequencies);
    }
    return step;
}

Step CallStep(StepKind kind, int target, int source = 0) {
    Step step;
    step.kind = kind;
    step.target = static_cast<uint8_t>(target);
    step.source = static_cast<uint8_t>(source);
    return step;
}

Step VirtualStep(Random& random, int target) {
    Step step = CallStep(StepKind::kVirtual, target);
    step.slot = static_cast<Slot>(static_cast<uint32_t>(Slot::kGetTick) + random.Below(kOwnSlotCount));
    if (step.slot == Slot::kSyncTime || step.slot == Slot::kGetIfTimeHasPassed) {
        step.argument = EdgeValue(random);
    }
    if (step.slot == Slot::kSetUseFastTimer) {
        step.flag = random.Below(2) != 0;
    }
    return step;
}

// Writes a session's steps, keeping track of which timers are alive and of the clock.
class SessionMaker {
public:
    explicit SessionMaker(Session& session) : session_(session), clock_(ClockState::At(session.start)) {}

    void Add(const Step& step) {
        if (session_.steps.size() < static_cast<size_t>(kMaxSteps)) {
            session_.steps.push_back(step);
            clock_.Apply(step);
        }
    }

    void Made(int timer) { live_[static_cast<size_t>(timer)] = true; }

    // Random steps until the session holds 'length' of them, on at most 'timers' timers.
    void AddSteps(Random& random, size_t length, int timers) {
        while (session_.steps.size() < length) {
            AddStep(random, timers);
        }
    }

    // The steps at scale, after the usual ones: the crowd made, thousands of channels made and
    // deleted while it lives, kThreadCount threads at once, the crowd deleted.
    void AddScale() {
        Step crowd = CallStep(StepKind::kCrowd, 0);
        crowd.value = kCrowdTimers;
        Step churn = CallStep(StepKind::kChurn, 0);
        churn.value = kChurnChannels;
        Step threads = CallStep(StepKind::kThreads, 0);
        threads.value = kThreadReadings;
        for (const Step& step : {crowd, churn, threads, CallStep(StepKind::kDisperse, 0)}) {
            Add(step);
        }
    }

    void AddLong() {
        Step step = CallStep(StepKind::kLong, 0);
        step.value = kLongCalls;
        Add(step);
    }

    void DeleteTheLiving() {
        for (int i = 0; i < kMaxTimers; ++i) {
            if (live_[static_cast<size_t>(i)]) {
                Add(CallStep(StepKind::kDelete, i));
                live_[static_cast<size_t>(i)] = false;
            }
        }
    }

private:
    void AddStep(Random& random, int timers) {
        const uint32_t what = random.Below(100);
        const int target = LiveTimer(random);
        const int free = FreeTimer(timers);
        if (what < 30) {
            Add(ClockStep(random, clock_));
        } else if (what < 78 && target >= 0) {
            Add(VirtualStep(random, target));
        } else if (what < 85 && free >= 0) {
            const uint32_t how = target >= 0 ? random.Below(3) : random.Below(2);
            const StepKind kind = how == 0 ? StepKind::kInitDll : how == 1 ? StepKind::kConstruct : StepKind::kCopyConstruct;
            Add(CallStep(kind, free, target >= 0 ? target : 0));
            Made(free);
        } else if (what < 92 && target >= 0) {
            Add(CallStep(StepKind::kAssign, target, LiveTimer(random)));  // from itself, sometimes
        } else if (what < 95 && LiveCount() > 1) {
            Add(CallStep(StepKind::kDelete, target));
            live_[static_cast<size_t>(target)] = false;
        } else if (what < 98) {
            Add(CallStep(StepKind::kGetType, 0));
        }
    }

    // A live timer at random (drawing only when there is one), or -1.
    int LiveTimer(Random& random) const {
        std::array<int, kMaxTimers> choices{};
        uint32_t count = 0;
        for (int i = 0; i < kMaxTimers; ++i) {
            if (live_[static_cast<size_t>(i)]) {
                choices[count++] = i;
            }
        }
        return count == 0 ? -1 : choices[random.Below(count)];
    }

    int FreeTimer(int timers) const {
        for (int i = 0; i < timers; ++i) {
            if (!live_[static_cast<size_t>(i)]) {
                return i;
            }
        }
        return -1;
    }

    int LiveCount() const {
        int count = 0;
        for (const bool live : live_) {
            count += live ? 1 : 0;
        }
        return count;
    }

    Session& session_;
    ClockState clock_;
    std::array<bool, kMaxTimers> live_{};
};

}  // namespace

uint64_t Random::Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

uint32_t Random::Below(uint32_t bound) { return static_cast<uint32_t>((Next() >> 32) % bound); }

bool Step::operator==(const Step& other) const {
    return kind == other.kind && target == other.target && source == other.source && slot == other.slot &&
           flag == other.flag && std::bit_cast<uint64_t>(argument) == std::bit_cast<uint64_t>(other.argument) &&
           value == other.value;
}

bool IsClockStep(const Step& step) { return step.kind <= StepKind::kSetTickCount; }

bool IsAtScale(const Step& step) { return step.kind >= StepKind::kCrowd && step.kind <= StepKind::kLong; }

bool IsReading(const Step& step) {
    return step.kind == StepKind::kVirtual &&
           (step.slot == Slot::kGetTick || step.slot == Slot::kGetGoodTick || step.slot == Slot::kGetTime ||
            step.slot == Slot::kGetIfTimeHasPassed);
}

ClockState ClockState::At(const SessionStart& start) {
    return ClockState{start.counter, start.frequency, start.tickCount, false};
}

void ClockState::Apply(const Step& step) {
    switch (step.kind) {
    case StepKind::kSetCounter: counter = step.value; break;
    case StepKind::kCounterFails: fails = step.flag; break;
    case StepKind::kSetFrequency: frequency = step.value; break;
    case StepKind::kSetTickCount: tickCount = static_cast<uint32_t>(step.value); break;
    default: break;
    }
}

LongDrive::LongDrive() : random_(0x4C6F6E6755736521ull) {
    start_ = ClockState{1000000, kLongFrequency, 1000, false};
    clock_ = start_;
}

LongCall LongDrive::Next() {
    constexpr int64_t kFrame = kLongFrequency / 60;
    constexpr std::array<double, 6> kIntervals = {0.0, 1.0 / 60.0, 0.1, 0.5, 1.0, 30.0};
    constexpr std::array<double, 5> kTimes = {0.0, 1.5, 1.0 / 3.0, 3600.25, 1e-3};
    clock_.counter += 1 + random_.Below(static_cast<uint32_t>(kFrame + kFrame / 2));
    clock_.tickCount = start_.tickCount + static_cast<uint32_t>((clock_.counter - start_.counter) * 1000 / kLongFrequency);
    LongCall call;
    call.timer = next_;
    next_ = (next_ + 1) % kLongTimers;
    call.clock = clock_;
    // Mostly the readings an engine makes every frame; now and then a mode switch (back to the
    // counter three times in four), a reset or a sync.
    const uint32_t what = random_.Below(100);
    if (what < 30) {
        call.slot = Slot::kGetTime;
    } else if (what < 50) {
        call.slot = Slot::kGetTick;
    } else if (what < 62) {
        call.slot = Slot::kGetGoodTick;
    } else if (what < 84) {
        call.slot = Slot::kGetIfTimeHasPassed;
        call.argument = Pick(random_, kIntervals);
    } else if (what < 88) {
        call.slot = Slot::kGetUndevidedTime;
    } else if (what < 92) {
        call.slot = Slot::kGetFreqency;
    } else if (what < 95) {
        call.slot = Slot::kResetTimer;
    } else if (what < 98) {
        call.slot = Slot::kSyncTime;
        call.argument = Pick(random_, kTimes);
    } else {
        call.slot = Slot::kSetUseFastTimer;
        call.flag = random_.Below(4) == 0;
    }
    return call;
}

// One session in this many has timers of a derived class.
constexpr uint32_t kDerivedOneIn = 3;

Session MakeSession(uint64_t seed, uint32_t number) {
    Random random(seed ^ (0xD1B54A32D192ED03ull * (number + 1)));
    Session session;
    session.start.number = number;
    session.start.frequency = Pick(random, kFrequencies);
    session.start.counter = Pick(random, kCounterStarts);
    session.start.tickCount = Pick(random, kTickStarts);
    // Drawn apart, so that the other sessions stay as they are without it.
    session.start.derived = Random(seed ^ (0x9E3779B97F4A7C15ull * (number + 1))).Below(kDerivedOneIn) == 0;

    SessionMaker maker(session);
    maker.Add(CallStep(random.Below(4) == 0 ? StepKind::kConstruct : StepKind::kInitDll, 0));
    maker.Made(0);
    maker.AddSteps(random, 16 + random.Below(48), kUsualTimers);
    Random wide(seed ^ (0x8CB92BA72F3D8DD7ull * (number + 1)));
    if (wide.Below(kWideOneIn) == 0) {
        maker.AddSteps(wide, session.steps.size() + 32 + wide.Below(64), kMaxTimers);
    }
    if (Random(seed ^ (0xA0761D6478BD642Full * (number + 1))).Below(kScaleOneIn) == 0) {
        maker.AddScale();
    }
    if (Random(seed ^ (0xE7037ED1A0B428DBull * (number + 1))).Below(kLongOneIn) == 0) {
        maker.AddLong();
    }
    maker.DeleteTheLiving();
    return session;
}

Session AtPrecision24(Session session) {
    session.start.precision24 = true;
    return session;
}

std::vector<Session> MakeTwinnedPlan(uint64_t seed, uint32_t first, uint32_t count) {
    std::vector<Session> plan;
    plan.reserve(2 * static_cast<size_t>(count));
    for (uint32_t number = first; number < first + count; ++number) {
        plan.push_back(MakeSession(seed, number));
        plan.push_back(AtPrecision24(plan.back()));
    }
    return plan;
}

}  // namespace hst::compare
