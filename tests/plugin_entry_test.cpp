// The module's boundary: the channel type record and channel creation.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <new>

#include "AllocationHooks.h"
#include "HighSpeedTimerPlugin.h"
#include "TimerTestSupport.h"
#include "VelkorStandIn.h"

namespace {

// ExpectRecord lays these 16 bytes at both 0x50 and 0x60, so a record passes only when its two
// identifiers are equal.
const unsigned char kGuidBytes[16] = {0xDD, 0x8F, 0x38, 0xF9, 0xEA, 0xEE, 0x9F, 0x45,
                                      0x92, 0x46, 0xE7, 0xAC, 0x01, 0x7E, 0x00, 0x62};

// What the record must hold at each offset after GetType: the module's five fields, and elsewhere
// whatever the host last put there (here: the stand-in constructor's pattern, or 'hostBytes').
void ExpectRecord(const ChannelType* record, const unsigned char* hostBytes) {
    // The expected record starts as a copy of the host's bytes, and the five fields are laid over
    // it. A write by the module anywhere else therefore shows up as a difference at that offset.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(record);
    unsigned char expected[sizeof(ChannelType)];
    std::memcpy(expected, hostBytes, sizeof expected);
    // 15 is the 14 letters plus the terminating zero; from offset 15 on, the bytes stay the
    // host's.
    std::memcpy(expected + 0x00, "HighSpeedTimer", 15);
    std::memcpy(expected + 0x50, kGuidBytes, 16);
    std::memcpy(expected + 0x60, kGuidBytes, 16);
    // Both numbers are spelled out byte by byte, lowest byte first, so the comparison fixes their
    // width of four bytes as well as their values 0 and 1.
    const unsigned char numberA[4] = {0, 0, 0, 0};
    const unsigned char numberB[4] = {1, 0, 0, 0};
    std::memcpy(expected + 0x78, numberA, 4);
    std::memcpy(expected + 0x7C, numberB, 4);
    for (size_t offset = 0; offset < sizeof(ChannelType); ++offset) {
        // A non-fatal check lets the loop go on, so one run lists every wrong offset.
        EXPECT_EQ(bytes[offset], expected[offset]) << "record byte at offset 0x" << std::hex << offset;
    }
}

void ConstructorPattern(unsigned char* bytes) {
    for (size_t offset = 0; offset < sizeof(ChannelType); ++offset) {
        bytes[offset] = VelkorRecordPattern(offset);
    }
}

class PluginEntryTest : public ScriptedClockTest {};

TEST_F(PluginEntryTest, GetTypeWritesTheFiveFieldsAndLeavesTheHostBytes) {
    unsigned char host[sizeof(ChannelType)];
    ConstructorPattern(host);

    ChannelType* first = GetType();
    ASSERT_NE(first, nullptr);
    ExpectRecord(first, host);
    // A second call must give the same address with the same contents: there is one record, and
    // callers may keep the pointer.
    EXPECT_EQ(GetType(), first);
    ExpectRecord(first, host);
    EXPECT_STREQ(first->TypeName, "HighSpeedTimer");
    EXPECT_EQ(first->TypeGuid.Data1, 0xF9388FDDu);
}

TEST_F(PluginEntryTest, GetTypeRestoresItsFieldsAfterTheHostChangedThem) {
    ChannelType* record = GetType();
    unsigned char* bytes = reinterpret_cast<unsigned char*>(record);
    unsigned char saved[sizeof(ChannelType)];
    // GetType hands out the same record to every test, so its contents are kept here and put back
    // at the end.
    std::memcpy(saved, bytes, sizeof saved);

    // The host scribbles over everything: the five fields and its own bytes, name bytes after
    // the terminating zero included.
    for (size_t offset = 0; offset < sizeof(ChannelType); ++offset) {
        // The cast keeps the low byte, and the step of 7 makes neighbouring bytes differ. Offset
        // 15 gets 0x3C + 105 = 0xA5, which is not zero, so a terminator written one byte too far
        // would be noticed.
        bytes[offset] = static_cast<unsigned char>(0x3C + offset * 7);
    }
    unsigned char host[sizeof(ChannelType)];
    // The snapshot must come before GetType runs, since it defines which host bytes have to
    // survive the call.
    std::memcpy(host, bytes, sizeof host);

    EXPECT_EQ(GetType(), record);
    ExpectRecord(record, host);
    EXPECT_EQ(bytes[15], host[15]) << "the name gets exactly 15 bytes";

    // Without this, GetTypeStillAnswersAfterEveryChannelIsGone would find the scribbled bytes
    // where it expects the constructor's pattern.
    std::memcpy(bytes, saved, sizeof saved);
}

TEST_F(PluginEntryTest, InitDllCreatesIndependentChannels) {
    // Each construction uses up scripted readings, so they have to be in place before the InitDLL
    // call that takes them.
    ScriptConstruction(100);
    Kro_Channel* first = InitDLL();
    ScriptConstruction(200);
    Kro_Channel* second = InitDLL();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    auto* a = static_cast<Zem_HighSpeedTimer*>(first);
    auto* b = static_cast<Zem_HighSpeedTimer*>(second);
    EXPECT_STREQ(VelkorChannelName(*first), "HighSpeedTimer");
    EXPECT_EQ(VelkorChildCreationCount(*first), 1);

    // 150 - 100 = 50 counts, measured from the first channel's own start.
    scripted_timing::PushCounter(150);
    EXPECT_EQ(a->GetGoodTick(), 50.0);
    scripted_timing::PushTickCount(7);
    a->SetUseFastTimer(true);
    // The first channel has just changed its mode and last reading; the second must still hold its
    // start of 200 and the counter mode, and so reads 260 - 200 = 60 below.
    EXPECT_EQ(TimerState::Of(*b).lastCount, 200.0);
    EXPECT_FALSE(TimerState::Of(*b).useFastTimer);
    scripted_timing::PushCounter(260);
    EXPECT_EQ(b->GetGoodTick(), 60.0);
    EXPECT_EQ(TimerState::Of(*a).lastCount, 7.0);
    EXPECT_TRUE(TimerState::Of(*a).useFastTimer);

    delete first;
    delete second;
}

TEST_F(PluginEntryTest, InitDllAnswersNullWhenTheAllocationYieldsNothing) {
    const int liveBefore = VelkorLiveChannels();
    // The hook acts on one allocation only, so nothing that allocates may come between this line
    // and InitDLL.
    allocation_hooks::YieldNullOnNextAllocation();
    EXPECT_EQ(InitDLL(), nullptr);
    EXPECT_EQ(allocation_hooks::LastAllocationSize(), sizeof(Zem_HighSpeedTimer));
    EXPECT_EQ(VelkorLiveChannels(), liveBefore) << "nothing may be constructed";
    EXPECT_TRUE(scripted_timing::Calls().empty()) << "no constructor ran";

    // A failed creation leaves nothing behind that would stop the next one.
    ScriptConstruction(5);
    Kro_Channel* later = InitDLL();
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(VelkorLiveChannels(), liveBefore + 1);
    delete later;
}

TEST_F(PluginEntryTest, AnExceptionFromTheAllocationReachesTheCaller) {
    const int liveBefore = VelkorLiveChannels();
    allocation_hooks::ThrowOnNextAllocation();
    // InitDLL answers null only when the allocation itself returns null; a thrown bad_alloc is
    // passed on and not turned into null.
    EXPECT_THROW(InitDLL(), std::bad_alloc);
    EXPECT_EQ(VelkorLiveChannels(), liveBefore);
    EXPECT_TRUE(scripted_timing::Calls().empty());
}

TEST_F(PluginEntryTest, DeletingThroughTheHostBaseRunsBothDestructorsAndFreesTheObject) {
    ScriptConstruction(1);
    Kro_Channel* channel = InitDLL();
    ASSERT_NE(channel, nullptr);
    // Taken straight after creation, before another allocation can replace the recorded address.
    void* storage = allocation_hooks::LastAllocation();
    // Both base classes must start at the object's own address, so a host may hold either pointer.
    EXPECT_EQ(static_cast<void*>(channel), storage);
    EXPECT_EQ(static_cast<void*>(static_cast<DllInterface*>(channel)), storage);
    TakeCalls();

    // The counters run on across tests, so only the differences around the delete mean anything.
    const int destroyedBefore = VelkorDestroyedChannels();
    const int liveBefore = VelkorLiveChannels();
    const size_t deletesBefore = allocation_hooks::DeleteCalls();
    delete channel;
    EXPECT_EQ(VelkorDestroyedChannels(), destroyedBefore + 1);
    EXPECT_EQ(VelkorLiveChannels(), liveBefore - 1);
    EXPECT_EQ(allocation_hooks::DeleteCalls(), deletesBefore + 1);
    EXPECT_EQ(allocation_hooks::LastDeallocation(), storage);
    EXPECT_TRUE(TakeCalls().empty()) << "destruction makes no system call";
}

TEST_F(PluginEntryTest, GetTypeStillAnswersAfterEveryChannelIsGone) {
    ScriptConstruction(1);
    // The record does not belong to a channel: it must be intact after the channel has come and
    // gone.
    delete InitDLL();
    unsigned char host[sizeof(ChannelType)];
    ConstructorPattern(host);
    ExpectRecord(GetType(), host);
}

}  // namespace
