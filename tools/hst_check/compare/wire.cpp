#include "Wire.h"

#include <algorithm>
#include <bit>

namespace hst::compare {
namespace {

// No record is near this long: a longer length means the channel carries something else.
constexpr uint32_t kLongestRecord = 1 << 16;

class Writer {
public:
    explicit Writer(std::vector<uint8_t>& out) : out_(out) {}
    void U8(uint8_t value) { out_.push_back(value); }
    void U16(uint16_t value) { Little(value, 2); }
    void U32(uint32_t value) { Little(value, 4); }
    void U64(uint64_t value) { Little(value, 8); }
    void Bytes(std::span<const uint8_t> bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }
    // Writes the length of what was written since 'start' into its first 4 bytes.
    void CloseMessage(size_t start) {
        const auto length = static_cast<uint32_t>(out_.size() - start - 4);
        for (size_t i = 0; i < 4; ++i) {
            out_[start + i] = static_cast<uint8_t>(length >> (8 * i));
        }
    }

private:
    void Little(uint64_t value, size_t size) {
        for (size_t i = 0; i < size; ++i) {
            out_.push_back(static_cast<uint8_t>(value >> (8 * i)));
        }
    }
    std::vector<uint8_t>& out_;
};

class Reader {
public:
    explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    uint8_t U8() { return static_cast<uint8_t>(Little(1)); }
    uint16_t U16() { return static_cast<uint16_t>(Little(2)); }
    uint32_t U32() { return static_cast<uint32_t>(Little(4)); }
    uint64_t U64() { return Little(8); }
    bool Bool() {
        const uint8_t value = U8();
        ok_ = ok_ && value <= 1;
        return value != 0;
    }
    template <size_t N>
    void Bytes(std::array<uint8_t, N>& to) {
        if (Has(N)) {
            std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), N, to.begin());
            at_ += N;
        }
    }
    void Bytes(std::vector<uint8_t>& to, size_t size) {
        if (Has(size)) {
            to.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(at_),
                      bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + size));
            at_ += size;
        }
    }
    void Require(bool condition) { ok_ = ok_ && condition; }
    bool Whole() const { return ok_ && at_ == bytes_.size(); }
    bool Ok() const { return ok_; }

private:
    bool Has(size_t size) {
        ok_ = ok_ && bytes_.size() - at_ >= size;
        return ok_;
    }
    uint64_t Little(size_t size) {
        uint64_t value = 0;
        if (Has(size)) {
            for (size_t i = 0; i < size; ++i) {
                value |= uint64_t{bytes_[at_ + i]} << (8 * i);
            }
            at_ += size;
        }
        return value;
    }
    std::span<const uint8_t> bytes_;
    size_t at_ = 0;
    bool ok_ = true;
};

void WriteStep(Writer& out, const Step& step) {
    out.U8(static_cast<uint8_t>(step.kind));
    out.U8(step.target);
    out.U8(step.source);
    out.U8(static_cast<uint8_t>(step.slot));
    out.U8(step.flag ? 1 : 0);
    out.U64(std::bit_cast<uint64_t>(step.argument));
    out.U64(static_cast<uint64_t>(step.value));
}

Step ReadStep(Reader& in) {
    Step step;
    const uint8_t kind = in.U8();
    in.Require(kind <= kLastStepKind);
    step.kind = static_cast<StepKind>(kind);
    step.target = in.U8();
    step.source = in.U8();
    in.Require(step.target < kMaxTimers && step.source < kMaxTimers);
    step.slot = static_cast<Slot>(in.U8());
    step.flag = in.Bool();
    step.argument = std::bit_cast<double>(in.U64());
    step.value = static_cast<int64_t>(in.U64());
    return step;
}

void WriteSession(Writer& out, const Session& session) {
    out.U32(session.start.number);
    out.U8(session.start.precision24 ? 1 : 0);
    out.U8(session.start.derived ? 1 : 0);
    out.U64(static_cast<uint64_t>(session.start.counter));
    out.U64(static_cast<uint64_t>(session.start.frequency));
    out.U32(session.start.tickCount);
    out.U16(static_cast<uint16_t>(session.steps.size()));
    for (const Step& step : session.steps) {
        WriteStep(out, step);
    }
}

Session ReadSession(Reader& in) {
    Session session;
    session.start.number = in.U32();
    session.start.precision24 = in.Bool();
    session.start.derived = in.Bool();
    session.start.counter = static_cast<int64_t>(in.U64());
    session.start.frequency = static_cast<int64_t>(in.U64());
    session.start.tickCount = in.U32();
    const uint16_t count = in.U16();
    in.Require(count <= kMaxSteps);
    for (uint16_t i = 0; i < count && in.Ok(); ++i) {
        session.steps.push_back(ReadStep(in));
    }
    return session;
}

StepRecord ReadRecord(Reader& in) {
    StepRecord record;
    record.session = in.U32();
    record.step = in.U16();
    const uint8_t status = in.U8();
    in.Require(status <= static_cast<uint8_t>(StepStatus::kNotLoaded));
    record.status = static_cast<StepStatus>(status);
    record.code = in.U32();
    in.Bytes(record.result);
    const uint16_t timers = in.U16();
    in.Require(timers <= kMaxTimers);
    record.timers.resize(in.Ok() ? timers : 0);
    for (TimerState& timer : record.timers) {
        timer.live = in.Bool();
        if (timer.live) {
            in.Bytes(timer.bytes);
        }
    }
    if (in.Bool()) {
        in.Bytes(record.typeRecord, kTypeRecordSize);
    }
    record.typePlace = in.U8();
    for (const ObservedRow& row : kObservedRows) {
        record.observed[row.item] = row.bytes == 2 ? in.U16() : in.U32();
    }
    gate::GateReport& gate = record.gate;
    gate.breaches = in.U32();
    const uint8_t convention = in.U8();
    in.Require(convention <= static_cast<uint8_t>(gate::Convention::kThiscall));
    gate.convention = static_cast<gate::Convention>(convention);
    gate.returnsDouble = in.Bool();
    gate.ebx = in.U32();
    gate.esi = in.U32();
    gate.edi = in.U32();
    gate.ebp = in.U32();
    gate.popped = static_cast<int32_t>(in.U32());
    gate.expected = static_cast<int32_t>(in.U32());
    gate.x87Values = static_cast<int>(in.U8());
    gate.x87ControlBefore = in.U16();
    gate.x87ControlAfter = in.U16();
    gate.x87Raised = in.U8();
    gate.mxcsrBefore = in.U32();
    gate.mxcsrAfter = in.U32();
    gate.mxcsrRaised = in.U8();
    record.processChanged = in.U32();
    const uint16_t changes = in.U16();
    std::vector<uint8_t> text;
    in.Bytes(text, changes);
    record.processChanges.assign(text.begin(), text.end());
    return record;
}

}  // namespace

std::vector<uint8_t> EncodePlan(std::span<const Session> sessions) {
    std::vector<uint8_t> bytes;
    Writer out(bytes);
    out.U32(0);
    out.U32(static_cast<uint32_t>(sessions.size()));
    for (const Session& session : sessions) {
        WriteSession(out, session);
    }
    out.CloseMessage(0);
    return bytes;
}

std::optional<std::vector<Session>> DecodePlan(std::span<const uint8_t> bytes) {
    Reader in(bytes);
    const uint32_t count = in.U32();
    std::vector<Session> sessions;
    for (uint32_t i = 0; i < count && in.Ok(); ++i) {
        sessions.push_back(ReadSession(in));
    }
    if (!in.Whole()) {
        return std::nullopt;
    }
    return sessions;
}

std::optional<uint32_t> MessageLength(std::span<const uint8_t> bytes) {
    if (bytes.size() < 4) {
        return std::nullopt;
    }
    return Reader(bytes.first(4)).U32();
}

void AppendRecord(const StepRecord& record, std::vector<uint8_t>& out) {
    const size_t start = out.size();
    Writer write(out);
    write.U32(0);
    write.U32(record.session);
    write.U16(record.step);
    write.U8(static_cast<uint8_t>(record.status));
    write.U32(record.code);
    write.Bytes(record.result);
    write.U16(static_cast<uint16_t>(record.timers.size()));
    for (const TimerState& timer : record.timers) {
        write.U8(timer.live ? 1 : 0);
        if (timer.live) {
            write.Bytes(timer.bytes);
        }
    }
    write.U8(record.typeRecord.empty() ? 0 : 1);
    write.Bytes(record.typeRecord);
    write.U8(record.typePlace);
    for (const ObservedRow& row : kObservedRows) {
        if (row.bytes == 2) {
            write.U16(static_cast<uint16_t>(record.observed[row.item]));
        } else {
            write.U32(record.observed[row.item]);
        }
    }
    const gate::GateReport& gate = record.gate;
    write.U32(gate.breaches);
    write.U8(static_cast<uint8_t>(gate.convention));
    write.U8(gate.returnsDouble ? 1 : 0);
    write.U32(gate.ebx);
    write.U32(gate.esi);
    write.U32(gate.edi);
    write.U32(gate.ebp);
    write.U32(static_cast<uint32_t>(gate.popped));
    write.U32(static_cast<uint32_t>(gate.expected));
    write.U8(static_cast<uint8_t>(gate.x87Values));
    write.U16(gate.x87ControlBefore);
    write.U16(gate.x87ControlAfter);
    write.U8(gate.x87Raised);
    write.U32(gate.mxcsrBefore);
    write.U32(gate.mxcsrAfter);
    write.U8(gate.mxcsrRaised);
    write.U32(record.processChanged);
    const std::string_view changes = std::string_view(record.processChanges).substr(0, 0xFFFF);
    write.U16(static_cast<uint16_t>(changes.size()));
    write.Bytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(changes.data()), changes.size()));
    write.CloseMessage(start);
}

void RecordReader::Feed(std::span<const uint8_t> bytes) {
    if (read_ > 0 && read_ == buffer_.size()) {
        buffer_.clear();
        read_ = 0;
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

std::optional<StepRecord> RecordReader::Next() {
    const std::span<const uint8_t> pending = std::span<const uint8_t>(buffer_).subspan(read_);
    const std::optional<uint32_t> length = MessageLength(pending);
    if (broken_ || !length) {
        return std::nullopt;
    }
    if (*length > kLongestRecord) {
        broken_ = true;
        return std::nullopt;
    }
    if (pending.size() - 4 < *length) {
        return std::nullopt;
    }
    Reader in(pending.subspan(4, *length));
    StepRecord record = ReadRecord(in);
    if (!in.Whole()) {
        broken_ = true;
        return std::nullopt;
    }
    read_ += 4 + *length;
    if (read_ == buffer_.size()) {
        buffer_.clear();
        read_ = 0;
    }
    return record;
}

}  // namespace hst::compare
