#include "SessionCompare.h"

#include <algorithm>
#include <array>
#include <bit>
#include <vector>

#include "HexText.h"
#include "Rounding.h"
#include "StepText.h"

namespace hst::compare {
namespace {

constexpr size_t kSides = 2;

// The step being compared: its records in both modules and what the report calls it.
struct StepPair {
    const Session& session;
    int index;
    const Step* step;  // null for the end of the session
    Operation operation;
    std::string text;  // the step as code, or "the end of the session"
    ClockState before;
    std::array<const StepRecord*, kSides> records;  // this module's, the other's; null: none came
    std::array<const SessionRun*, kSides> runs;

    const StepRecord& Ours() const { return *records[0]; }
    const StepRecord& Other() const { return *records[1]; }
};

Difference Named(const StepPair& pair, const Key& key) {
    return Difference{key, pair.index, pair.text + ": " + KindText(key)};
}

bool Ended(const StepRecord* record) { return record == nullptr || record->status == StepStatus::kCrashed; }

SideEnd EndOf(const StepRecord* record, const SessionRun& run) {
    if (record != nullptr) {
        return {SideEnd::How::kCrashed, record->code};
    }
    if (run.ending == Ending::kHung) {
        return {SideEnd::How::kHung, 0};
    }
    return {SideEnd::How::kExited, run.exitStatus};
}

std::optional<Difference> EndingDifference(const StepPair& pair) {
    Key key{.operation = pair.operation, .what = What::kEnding};
    for (size_t side = 0; side < kSides; ++side) {
        if (Ended(pair.records[side])) {
            key.ends[side] = EndOf(pair.records[side], *pair.runs[side]);
        }
    }
    if (key.ends == std::array<SideEnd, kSides>{}) {
        return std::nullopt;
    }
    return Named(pair, key);
}

std::optional<Difference> DamageDifference(const StepPair& pair) {
    for (const Side side : {Side::kOurs, Side::kOther}) {
        const StepStatus status = pair.records[static_cast<size_t>(side)]->status;
        if (status == StepStatus::kHeapDamaged || status == StepStatus::kStorageOverrun) {
            const What what = status == StepStatus::kHeapDamaged ? What::kHeapDamage : What::kStorageOverrun;
            return Named(pair, Key{.operation = pair.operation, .what = what, .side = side});
        }
    }
    return std::nullopt;
}

std::optional<Difference> RunsInOneOnly(const StepPair& pair) {
    const bool oursRan = pair.Ours().status != StepStatus::kSkipped;
    if (oursRan == (pair.Other().status != StepStatus::kSkipped)) {
        return std::nullopt;
    }
    const Side ran = oursRan ? Side::kOurs : Side::kOther;
    return Named(pair, Key{.operation = pair.operation, .what = What::kRunsInOneOnly, .side = ran});
}

std::string Hex8(uint8_t value) { return HexText(value, 2); }

// A row of kObservedRows whose values in the two records differ, and how: "blocks held 1 vs 2".
struct ObservedDifference {
    Observed item;
    std::string text;
};
// After a call, the rows compared after each; at a session's end, those compared then.
enum class When : uint8_t { kAfterCall, kAtEnd };

std::vector<ObservedDifference> ObservedDifferences(const StepRecord& ours, const StepRecord& other, When when) {
    std::vector<ObservedDifference> differ;
    for (const ObservedRow& row : kObservedRows) {
        const bool compared = when == When::kAfterCall
                                  ? row.compared == Compared::kEachCall || row.compared == Compared::kEachCallAndEnd
                                  : row.compared == Compared::kEachCallAndEnd || row.compared == Compared::kSessionEnd;
        const uint32_t a = ours.observed[row.item];
        const uint32_t b = other.observed[row.item];
        if (compared && !SameObserved(row.item, a, b)) {
            differ.push_back({row.item, std::string(row.name) + " " + ObservedText(row.item, a) + " vs " +
                                            ObservedText(row.item, b)});
        }
    }
    return differ;
}

std::string ResultText(const Step& step, ResultType type, const StepRecord& record) {
    switch (type) {
    case ResultType::kDouble: return FormatDouble(record.ResultDouble());
    case ResultType::kCount: return FormatDouble(record.ResultDouble()) + " timers";
    case ResultType::kDigests: {
        const std::array<uint32_t, 2> digests = ResultDigests(record.result);
        return (step.kind == StepKind::kLong ? "results " : "GetGoodTick readings ") + Hex32(digests[0]) +
               (step.kind == StepKind::kLong ? ", fields " : ", GetTick readings ") + Hex32(digests[1]);
    }
    case ResultType::kBool: return record.ResultFlag() ? "true" : "false";
    default: return record.ResultFlag() ? "a timer" : "null";
    }
}

// Every item of a step in both records, in the report's order; the first that differs names the kind.
class Items {
public:
    Items(const StepPair& pair, const Rounding24& rounding) : pair_(pair), rounding_(rounding) {}

    void CompareResult();
    void CompareTimers();
    void CompareTypeRecord();
    // What else the engine finds after the call: the rows of kObservedRows compared at each call.
    void CompareSurroundings();

    const std::optional<Key>& First() const { return first_; }
    // Only padding bytes differ.
    bool OnlyPadding() const { return !first_ && padding_; }
    const std::string& Text() const { return text_; }
    // Every difference could be 24-bit rounding.
    bool WithinRounding() const { return allClose_ && !structural_; }
    // The first of what differs that no rounding or clock of the values explains: the caller's
    // state, the heap, the object's other bytes, a flag, a timer's existence, the type record, a
    // count or digest.
    const std::optional<Key>& FirstBeyondValues() const { return firstBeyond_; }

private:
    // 'beyond': of what no rounding or clock of the values explains (BeyondValues).
    void Differs(const Key& key, bool beyond = false) {
        if (!first_) {
            first_ = key;
        }
        if (beyond && !firstBeyond_) {
            firstBeyond_ = key;
        }
        structural_ = structural_ || beyond;
    }
    void CompareTimer(size_t timer, const TimerState& a, const TimerState& b);
    void CompareParts(size_t timer, const TimerState& a, const TimerState& b);
    void CompareNumber(What what, uint8_t item, std::string_view name, int64_t a, int64_t b);

    const StepPair& pair_;
    const Rounding24& rounding_;
    std::optional<Key> first_;
    std::string text_;
    bool allClose_ = true;
    bool structural_ = false;
    bool answerFlipped_ = false;  // a quotient within rounding of the interval, answered either way
    std::optional<Key> firstBeyond_;
    bool padding_ = false;
};

void Items::CompareParts(size_t timer, const TimerState& a, const TimerState& b) {
    const bool target = pair_.step != nullptr && timer == pair_.step->target;
    for (size_t p = 0; p < kParts.size(); ++p) {
        const ObjectPart& part = kParts[p];
        for (size_t at = part.from; at < part.to; ++at) {
            if (a.bytes[at] == b.bytes[at]) {
                continue;
            }
            text_ += "; " + TimerName(static_cast<int>(timer)) + "." + std::string(part.name) + " byte " +
                     Hex8(static_cast<uint8_t>(at)) + ": " + Hex8(a.bytes[at]) + " vs " + Hex8(b.bytes[at]);
            const Key key{.operation = pair_.operation, .what = What::kObjectPart, .anotherTimer = !target,
                          .item = static_cast<uint8_t>(p)};
            if (part.kind == PartKind::kPadding) {
                padding_ = true;
            } else {
                Differs(key, true);
            }
            break;
        }
    }
}

void Items::CompareNumber(What what, uint8_t item, std::string_view name, int64_t a, int64_t b) {
    if (a == b) {
        return;
    }
    text_ += "; " + std::string(name) + " " + std::to_string(a) + " vs " + std::to_string(b);
    Differs(Key{.operation = pair_.operation, .what = what, .item = item}, true);
}

void Items::CompareSurroundings() {
    for (const ObservedDifference& differs : ObservedDifferences(pair_.Ours(), pair_.Other(), When::kAfterCall)) {
        text_ += "; " + differs.text;
        Differs(Key{.operation = pair_.operation, .what = What::kObserved, .item = static_cast<uint8_t>(differs.item)}, true);
    }
}

void Items::CompareResult() {
    const ResultType type = ResultTypeOf(*pair_.step);
    if (type == ResultType::kNone) {
        return;
    }
    const StepRecord& a = pair_.Ours();
    const StepRecord& b = pair_.Other();
    if (type == ResultType::kCount || type == ResultType::kDigests) {
        // Counts and digests: equal or not, no rounding between them.
        text_ += " = " + ResultText(*pair_.step, type, a);
        if (a.result == b.result) {
            return;
        }
        text_ += " vs " + ResultText(*pair_.step, type, b);
        if (type == ResultType::kCount) {
            const ScaleItem item = pair_.step->kind == StepKind::kCrowd ? ScaleItem::kAlive : ScaleItem::kOverTime;
            Differs(Key{.operation = pair_.operation, .what = What::kTimersGiven, .item = static_cast<uint8_t>(item)},
                    true);
            return;
        }
        // Each digest that differs is a kind: for threads the operation read, for long use the
        // results or the fields.
        const std::array<uint32_t, 2> x = ResultDigests(a.result);
        const std::array<uint32_t, 2> y = ResultDigests(b.result);
        const bool threads = pair_.step->kind == StepKind::kThreads;
        for (uint8_t i = 0; i < 2; ++i) {
            if (x[i] != y[i]) {
                Differs(threads ? Key{.operation = i == 0 ? Operation::kGetGoodTick : Operation::kGetTick,
                                      .what = What::kThreadReadings}
                                : Key{.operation = pair_.operation, .what = What::kLongUse, .item = i},
                        true);
            }
        }
        return;
    }
    const bool same = type == ResultType::kDouble ? SameDouble(a.ResultDouble(), b.ResultDouble())
                                                  : a.ResultFlag() == b.ResultFlag();
    text_ += " = " + ResultText(*pair_.step, type, a);
    if (same) {
        return;
    }
    text_ += " vs " + ResultText(*pair_.step, type, b);
    Differs(Key{.operation = pair_.operation, .what = What::kResult});
    if (type == ResultType::kDouble) {
        allClose_ = WithinRounding24(a.ResultDouble(), b.ResultDouble(), rounding_);
    } else {
        answerFlipped_ = pair_.step->slot == Slot::kGetIfTimeHasPassed && pair_.step->kind == StepKind::kVirtual &&
                         rounding_.possible;
        allClose_ = answerFlipped_;
        structural_ = !answerFlipped_;
    }
}

void Items::CompareTimers() {
    const size_t timers = std::max(pair_.Ours().timers.size(), pair_.Other().timers.size());
    for (size_t t = 0; t < timers; ++t) {
        const TimerState& a = pair_.Ours().Timer(t);
        const TimerState& b = pair_.Other().Timer(t);
        if (a.live != b.live) {
            Differs(Key{.operation = pair_.operation, .what = What::kTimerExists, .timer = static_cast<uint8_t>(t)}, true);
        } else if (a.live) {
            CompareTimer(t, a, b);
        }
    }
}

void Items::CompareTimer(size_t timer, const TimerState& a, const TimerState& b) {
    CompareParts(timer, a, b);
    const bool target = timer == pair_.step->target;
    for (const FieldPlace& field : kFields) {
        const bool isDouble = field.type == FieldType::kDouble;
        if (isDouble ? SameDouble(a.Double(field.id), b.Double(field.id)) : a.FlagByte(field.id) == b.FlagByte(field.id)) {
            continue;
        }
        Differs(Key{.operation = pair_.operation, .what = What::kField, .anotherTimer = !target, .field = field.id},
                !isDouble);
        text_ += "; " + TimerName(static_cast<int>(timer)) + "." + std::string(field.name) + " ";
        if (isDouble) {
            text_ += FormatDouble(a.Double(field.id)) + " vs " + FormatDouble(b.Double(field.id));
            const bool reset = answerFlipped_ && target && field.id == FieldId::kPassedCount;
            allClose_ = allClose_ && (reset || WithinRounding24(a.Double(field.id), b.Double(field.id), rounding_));
        } else {
            text_ += std::to_string(a.FlagByte(field.id)) + " vs " + std::to_string(b.FlagByte(field.id));
        }
    }
}

void Items::CompareTypeRecord() {
    if (pair_.step->kind != StepKind::kGetType) {
        return;
    }
    // Where the record lies first: an engine keeps its address.
    for (const uint8_t flag : {kTypeInModule, kTypeSameAsFirst}) {
        CompareNumber(What::kTypePlace, flag, flag == kTypeInModule ? "record in the module" : "record at its first address",
                      (pair_.Ours().typePlace & flag) != 0, (pair_.Other().typePlace & flag) != 0);
    }
    const std::vector<uint8_t>& a = pair_.Ours().typeRecord;
    const std::vector<uint8_t>& b = pair_.Other().typeRecord;
    const auto byte = [](const std::vector<uint8_t>& bytes, size_t i) { return i < bytes.size() ? bytes[i] : uint8_t{0}; };
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        if (byte(a, i) != byte(b, i)) {
            text_ += "; record byte " + Hex8(static_cast<uint8_t>(i)) + ": " + Hex8(byte(a, i)) + " vs " + Hex8(byte(b, i));
            Differs(Key{.operation = pair_.operation, .what = What::kTypeRecord}, true);
            return;
        }
    }
}

// The state of the step's timer before it, as this module's previous record holds it.
const TimerState& TargetBefore(const StepPair& pair) {
    static const TimerState kNone{};
    const StepRecord* previous = pair.index > 0 ? pair.runs[0]->At(static_cast<size_t>(pair.index - 1)) : nullptr;
    return previous != nullptr ? previous->Timer(pair.step->target) : kNone;
}

Key Classify(const StepPair& pair, const Items& items, const Rounding24& rounding, bool otherUsesX87) {
    if (items.OnlyPadding()) {
        return Key{.known = Known::kPadding};
    }
    const TimerState& before = TargetBefore(pair);
    // A known kind explains values only: with anything else differing too, the step is that.
    if (items.FirstBeyondValues()) {
        return *items.FirstBeyondValues();
    }
    if (ShowsMendedWrap(*pair.step, before, pair.before, pair.Ours(), pair.Other())) {
        return Key{.known = Known::kMendedWrap};
    }
    const bool at24 = pair.session.start.precision24;
    const bool x87Like = (!at24 && ShowsX87ExactDifference(*pair.step, before, pair.before, pair.Ours(), pair.Other())) ||
                         (rounding.possible && items.WithinRounding());
    if (x87Like && otherUsesX87) {
        return Key{.known = Known::kX87Rounding};
    }
    Key key = *items.First();
    key.rounding = x87Like && (key.what == What::kResult || key.what == What::kField);
    return key;
}

// The rounding that can explain a difference at this step: none at the default control word,
// none once the twin at the default control word has differed.
Rounding24 RoundingOf(const StepPair& pair, std::optional<int> defaultFirst) {
    if (!pair.session.start.precision24 || (defaultFirst && *defaultFirst <= pair.index)) {
        return Rounding24{};
    }
    const TimerState& before = TargetBefore(pair);
    return RoundingAt24(*pair.step, before.live ? &before : nullptr, pair.before);
}

// A call both modules ran: its items compared and, when they differ, classified.
std::optional<Difference> CompareCall(const StepPair& pair, std::optional<int> defaultFirst, bool otherUsesX87) {
    const Rounding24 rounding = RoundingOf(pair, defaultFirst);
    Items items(pair, rounding);
    items.CompareResult();
    items.CompareTimers();
    items.CompareTypeRecord();
    items.CompareSurroundings();
    if (!items.First() && !items.OnlyPadding()) {
        return std::nullopt;
    }
    return Difference{Classify(pair, items, rounding, otherUsesX87), pair.index, pair.text + items.Text()};
}

// What the session left once every timer left is deleted: the rows compared at its end (the heap
// the module still holds, the calling thread's settings, read once a session). The first row that
// differs names the kind; the detail gives every one.
std::optional<Difference> EndObservedDifference(const StepPair& pair) {
    const std::vector<ObservedDifference> differ = ObservedDifferences(pair.Ours(), pair.Other(), When::kAtEnd);
    if (differ.empty()) {
        return std::nullopt;
    }
    const Key key{.operation = pair.operation, .what = What::kObserved, .item = static_cast<uint8_t>(differ[0].item)};
    std::string values;
    for (const ObservedDifference& differs : differ) {
        values += (values.empty() ? "" : "; ") + differs.text;
    }
    return Difference{key, pair.index, pair.text + ": " + KindText(key) + ": " + values};
}

// The x87 and MXCSR flags a fault raises; inexact, underflow and denormal results come with any
// arithmetic, and an engine takes nothing from them.
constexpr uint8_t kFaultFlags = gate::kInvalidOperation | gate::kDivideByZero | gate::kOverflow | gate::kStackFault;

// What the call gate saw one module's calls break of the MSVC conventions, and the other's not;
// flags that signal a fault raised by the other module's calls and not by this one's. A module
// that computes with the x87 unit raises there what this one raises in MXCSR: for it the two
// units' flags count as one.
std::optional<Difference> ConventionDifference(const StepPair& pair, bool otherUsesX87) {
    // The control words are the caller's state after the call, compared as such.
    constexpr uint32_t kControl = gate::kX87ControlChanged | gate::kMxcsrControlChanged;
    constexpr uint32_t kFlags = gate::kX87FlagsRaised | gate::kMxcsrFlagsRaised;
    const gate::GateReport& a = pair.Ours().gate;
    const gate::GateReport& b = pair.Other().gate;
    const uint32_t broken = (a.breaches ^ b.breaches) & ~(kControl | kFlags);
    gate::GateReport raised = b;
    const auto either = [](const gate::GateReport& report) {
        return static_cast<uint8_t>(report.x87Raised | report.mxcsrRaised);
    };
    raised.x87Raised = static_cast<uint8_t>(b.x87Raised & ~(otherUsesX87 ? either(a) : a.x87Raised) & kFaultFlags);
    raised.mxcsrRaised = static_cast<uint8_t>(b.mxcsrRaised & ~(otherUsesX87 ? either(a) : a.mxcsrRaised) & kFaultFlags);
    uint32_t bit = 0;
    Side side = Side::kOther;
    if (broken != 0) {
        bit = broken & (~broken + 1);
        side = (a.breaches & bit) != 0 ? Side::kOurs : Side::kOther;
    } else if (raised.x87Raised != 0) {
        // The x87 unit's flags follow its arithmetic (its ordered comparisons, its conversions,
        // its rounding at 24-bit precision), where SSE2 code raises others or none: from a module
        // with x87 arithmetic in its code, the known x87 kind, as its rounding is.
        if (otherUsesX87) {
            return Difference{Key{.known = Known::kX87Rounding}, pair.index, pair.text + ": x87 flags"};
        }
        bit = gate::kX87FlagsRaised;
    } else if (raised.mxcsrRaised != 0) {
        bit = gate::kMxcsrFlagsRaised;
    } else {
        return std::nullopt;
    }
    const gate::GateReport& report = side == Side::kOurs ? a : raised;
    const Key key{.operation = pair.operation, .what = What::kConvention, .side = side,
                  .item = static_cast<uint8_t>(std::countr_zero(bit))};
    const std::string line = std::string(ModuleName(side)) + "'s " +
                             gate::BreachText(OperationName(pair.operation), static_cast<gate::Breach>(bit), report);
    return Difference{key, pair.index, pair.text + ": " + line, line};
}

// The process's state (ProcessSnapshot.h) that one module's session changed and the other's did
// not, item by item: which items changed, since the values (thread ids, handle numbers) are each
// process's own.
std::optional<Difference> EndProcessDifference(const StepPair& pair) {
    const uint32_t a = pair.Ours().processChanged;
    const uint32_t b = pair.Other().processChanged;
    const uint32_t differ = a ^ b;
    if (differ == 0) {
        return std::nullopt;
    }
    const int item = std::countr_zero(differ);
    const Side side = (a & (1u << item)) != 0 ? Side::kOurs : Side::kOther;
    const Key key{.operation = pair.operation, .what = What::kProcessChange, .side = side,
                  .item = static_cast<uint8_t>(item)};
    const std::string& changes = (side == Side::kOurs ? pair.Ours() : pair.Other()).processChanges;
    return Difference{key, pair.index, pair.text + ": " + std::string(ModuleName(side)) + ": " + changes};
}

// The other module's calls of one operation take milliseconds where this one's take microseconds:
// the median over the session's calls of it, with a margin for a loaded machine.
constexpr uint32_t kSlowFloor = kSlowCallFloor;
constexpr uint64_t kSlowFactor = 1000;

uint32_t Median(std::vector<uint32_t> values) {
    std::ranges::sort(values);
    return values[values.size() / 2];
}

std::optional<Difference> TimeDifference(const Session& session, const SessionRun& ours, const SessionRun& other) {
    std::array<std::vector<uint32_t>, kSides> times{};
    for (int op = 0; op <= static_cast<int>(Operation::kOtherSlot); ++op) {
        const auto operation = static_cast<Operation>(op);
        if (operation == Operation::kClock) {
            continue;
        }
        int first = -1;
        for (auto& side : times) {
            side.clear();
        }
        for (size_t i = 0; i < session.steps.size(); ++i) {
            const StepRecord* a = ours.At(i);
            const StepRecord* b = other.At(i);
            if (a == nullptr || b == nullptr || a->status != StepStatus::kRan || b->status != StepStatus::kRan ||
                OperationOf(session.steps[i]) != operation) {
                continue;
            }
            times[0].push_back(a->observed[Observed::kDuration]);
            times[1].push_back(b->observed[Observed::kDuration]);
            first = first < 0 && b->observed[Observed::kDuration] > kSlowFloor ? static_cast<int>(i) : first;
        }
        if (times[0].empty()) {
            continue;
        }
        const uint32_t mine = Median(times[0]);
        const uint32_t theirs = Median(times[1]);
        if (theirs > kSlowFloor && theirs > kSlowFactor * mine && first >= 0) {
            const Key key{.operation = operation, .what = What::kObserved,
                          .item = static_cast<uint8_t>(Observed::kDuration)};
            const auto ms = [](uint32_t units) { return ObservedText(Observed::kDuration, units); };
            return Difference{key, first,
                              DescribeStep(session.steps[static_cast<size_t>(first)], ClockState::At(session.start)) +
                                  ": " + KindText(key) + ": median " + ms(mine) + " vs " + ms(theirs) + " over " +
                                  std::to_string(times[0].size()) + (times[0].size() == 1 ? " call" : " calls")};
        }
    }
    return std::nullopt;
}

StepPair PairAt(const Session& session, const SessionRun& ours, const SessionRun& other, int index,
                const ClockState& clock) {
    const bool end = index == static_cast<int>(session.steps.size());
    const Step* step = end ? nullptr : &session.steps[static_cast<size_t>(index)];
    return StepPair{session,
                    index,
                    step,
                    end ? Operation::kSessionEnd : OperationOf(*step),
                    end ? "the end of the session" : DescribeStep(*step, clock),
                    clock,
                    {ours.At(static_cast<size_t>(index)), other.At(static_cast<size_t>(index))},
                    {&ours, &other}};
}

}  // namespace

SessionComparison CompareSession(const Session& session, const SessionRun& ours, const SessionRun& other,
                                 std::optional<int> defaultFirst, bool otherUsesX87) {
    SessionComparison comparison;
    if (ours.ending == Ending::kNotRun || other.ending == Ending::kNotRun) {
        comparison.compared = false;
        return comparison;
    }
    ClockState clock = ClockState::At(session.start);
    for (int i = 0; i <= static_cast<int>(session.steps.size()); ++i) {
        const StepPair pair = PairAt(session, ours, other, i, clock);
        if (Ended(pair.records[0]) || Ended(pair.records[1])) {
            comparison.difference = EndingDifference(pair);
            return comparison;
        }
        comparison.difference = DamageDifference(pair);
        if (comparison.difference) {
            return comparison;
        }
        if (pair.step == nullptr) {
            comparison.difference = EndObservedDifference(pair);
            if (!comparison.difference) {
                comparison.difference = EndProcessDifference(pair);
            }
            if (!comparison.difference) {
                comparison.difference = TimeDifference(session, ours, other);
            }
            return comparison;
        }
        clock.Apply(*pair.step);
        comparison.difference = RunsInOneOnly(pair);
        if (comparison.difference) {
            return comparison;
        }
        if (pair.Ours().status == StepStatus::kSkipped) {
            continue;
        }
        comparison.difference = ConventionDifference(pair, otherUsesX87);
        if (comparison.difference) {
            return comparison;
        }
        comparison.difference = CompareCall(pair, defaultFirst, otherUsesX87);
        if (comparison.difference) {
            return comparison;
        }
        comparison.calls += IsClockStep(*pair.step) ? 0 : 1;
    }
    return comparison;
}

std::optional<int> FirstUnknownStep(const SessionComparison& comparison) {
    if (comparison.difference && comparison.difference->key.known == Known::kNone) {
        return comparison.difference->step;
    }
    return std::nullopt;
}

}  // namespace hst::compare
