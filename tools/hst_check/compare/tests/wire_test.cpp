// The bytes between runner and session child: whole plans and records come back as they went,
// NaN payloads and all, however the channel cuts them; what is no record stops the reading.
#include <gtest/gtest.h>

#include <bit>

#include "Wire.h"

namespace hst::compare {
namespace {

// Turns plans and records into bytes and back, and checks that damaged bytes are refused. A
// message begins with four bytes of length: Payload cuts them off for DecodePlan and needs a
// message at least that long, while RecordReader is fed the stream with them and finds each
// record's bounds itself. FullRecord supplies a record with unusual values in its fields, so that
// one dropped or narrowed on the way shows when compared.
std::vector<uint8_t> Payload(const std::vector<uint8_t>& message) { return {message.begin() + 4, message.end()}; }

// The session number 70000 does not fit 16 bits, and only timers 1 and 7 are live, so the gaps
// between live timers must survive as well.
StepRecord FullRecord() {
    StepRecord record{.session = 70000, .step = 191, .status = StepStatus::kHeapDamaged, .code = 0xC0000374};
    record.SetResult(std::bit_cast<double>(uint64_t{0xFFF8000000000123ull}));
    record.timers.resize(kMaxTimers);
    record.timers[1].live = true;
    record.timers[1].SetDouble(FieldId::kLastCount, -0.0);
    record.timers[1].SetFlag(FieldId::kUseFastTimer, true);
    record.timers[7].live = true;
    record.timers[7].SetDouble(FieldId::kFrequency, 12884901895.0);
    record.typeRecord.assign(kTypeRecordSize, 0);
    record.typeRecord[0x83] = 0xFF;
    // Every row a value of its own that fills its bytes on the wire.
    for (const ObservedRow& row : kObservedRows) {
        // Item 0 gets 0xFEDCBA98, item 1 gets 0xFDDBB997 and so on, so swapped rows would show.
        // Rows of two bytes keep the low half, 0xB997 for item 1, as more could not come back.
        const uint32_t value = 0xFEDCBA98u - 0x01010101u * static_cast<uint32_t>(row.item);
        record.observed[row.item] = row.bytes == 2 ? value & 0xFFFFu : value;
    }
    record.observed[Observed::kDuration] = 0xFEDCBA98;  // all 32 bits: a call of seven minutes
    record.gate = gate::GateReport{.breaches = gate::kStackPointer | gate::kX87FlagsRaised,
                                   .convention = gate::Convention::kThiscall, .returnsDouble = true,
                                   .ebx = 1, .esi = 2, .edi = 3, .ebp = 0xFFFFFFFF, .popped = -4, .expected = 8,
                                   .x87Values = 2, .x87ControlBefore = 0x027F, .x87ControlAfter = 0x007F,
                                   .x87Raised = 0x41, .mxcsrBefore = 0x1F80, .mxcsrAfter = 0x9FC0, .mxcsrRaised = 0x3F};
    return record;
}

TEST(Wire, APlanComesBackBitForBit) {
    std::vector<Session> plan = MakeTwinnedPlan(7, 0, 40);
    plan[3].steps[1].argument = std::bit_cast<double>(uint64_t{0x7FF0000000000001ull});  // a signalling NaN
    const std::vector<uint8_t> message = EncodePlan(plan);
    // The length does not count its own four bytes.
    ASSERT_EQ(MessageLength(message), message.size() - 4);
    const std::optional<std::vector<Session>> back = DecodePlan(Payload(message));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), plan.size());
    // Encoding again and comparing bytes also covers the NaN, which is unequal to itself when
    // compared as a double.
    EXPECT_EQ(EncodePlan(*back), message);
    EXPECT_EQ(std::bit_cast<uint64_t>((*back)[3].steps[1].argument), 0x7FF0000000000001ull);
    EXPECT_EQ((*back)[5].start, plan[5].start);
}

TEST(Wire, APlanCutShortOrOutOfRangeIsRefused) {
    const std::vector<uint8_t> payload = Payload(EncodePlan(MakeTwinnedPlan(7, 0, 2)));
    EXPECT_FALSE(DecodePlan(std::span(payload).first(payload.size() - 1)));
    std::vector<uint8_t> longer = payload;
    // A payload must be used up exactly: one byte too many is refused just like one too few.
    longer.push_back(0);
    EXPECT_FALSE(DecodePlan(longer));
    std::vector<uint8_t> badKind = payload;
    // Byte 31: the number of sessions, then the first session's start and its number of steps come
    // before it. The sum has to follow any change to that layout, or another byte is damaged.
    badKind[4 + 4 + 1 + 8 + 8 + 4 + 2] = 0xEE;  // the first step's kind
    EXPECT_FALSE(DecodePlan(badKind));
    EXPECT_TRUE(DecodePlan(std::vector<uint8_t>{0, 0, 0, 0}));  // no sessions at all is a plan
}

TEST(Wire, RecordsComeBackWholeHoweverTheChannelCutsThem) {
    std::vector<uint8_t> bytes;
    const StepRecord full = FullRecord();
    const StepRecord crash{.session = 3, .step = 0, .status = StepStatus::kCrashed, .code = 0xC0000005};
    AppendRecord(full, bytes);
    AppendRecord(crash, bytes);
    // Cuts of 1 and 3 split even the four length bytes; the last gives both records in a single
    // piece.
    for (const size_t cut : {size_t{1}, size_t{3}, size_t{7}, bytes.size()}) {
        RecordReader reader;
        std::vector<StepRecord> read;
        for (size_t at = 0; at < bytes.size(); at += cut) {
            reader.Feed(std::span(bytes).subspan(at, std::min(cut, bytes.size() - at)));
            // One Feed can complete more than one record, so the reader is emptied before the next
            // piece.
            while (std::optional<StepRecord> record = reader.Next()) {
                read.push_back(*record);
            }
        }
        ASSERT_EQ(read.size(), 2u) << cut;
        EXPECT_EQ(read[0], full);
        EXPECT_EQ(read[1], crash);
        EXPECT_FALSE(reader.Broken());
        EXPECT_EQ(reader.Pending(), 0u);
    }
}

TEST(Wire, AppendingARecordWithinCapacityDoesNotReallocate) {
    std::vector<uint8_t> bytes;
    // The room must be larger than the full record, or the vector would have to move.
    bytes.reserve(4096);
    const uint8_t* before = bytes.data();
    AppendRecord(FullRecord(), bytes);
    EXPECT_EQ(bytes.data(), before);
}

TEST(Wire, BytesThatAreNoRecordStopTheReading) {
    const std::string text = "Hello from the module\n";  // what a module could write to the channel
    RecordReader reader;
    // The first four letters are taken for a length, over a billion in either byte order, so the
    // reader gives up at once instead of waiting for the rest.
    reader.Feed(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    EXPECT_FALSE(reader.Next());
    EXPECT_TRUE(reader.Broken());

    std::vector<uint8_t> bytes;
    AppendRecord(FullRecord(), bytes);
    // After the length, the session number and the step comes the status.
    bytes[4 + 4 + 2] = 0x77;  // no such status
    RecordReader damaged;
    damaged.Feed(bytes);
    EXPECT_FALSE(damaged.Next());
    // Next also returns nothing when a record is merely incomplete; Broken tells the two apart.
    EXPECT_TRUE(damaged.Broken());
}

}  // namespace
}  // namespace hst::compare
