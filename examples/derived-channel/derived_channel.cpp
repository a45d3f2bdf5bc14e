// A channel module of its own, built on the HighSpeedTimer SDK: the "HalfSpeedTimer" channel type,
// a timer whose clock runs at half speed (slow motion). Its class derives from Zem_HighSpeedTimer
// and overrides one reader, GetGoodTick; the module has its own channel type record, GetType and
// InitDLL, and its own GUID and file name.
//
// This module defines and exports its own entries: HST_EXPORT_ENTRIES makes the SDK's declarations
// of GetType and InitDLL (which it includes for ChannelType, Kro_Channel and the pointer types)
// exports of this module.
#define HST_EXPORT_ENTRIES
#include <HighSpeedTimer/HighSpeedTimerPlugin.h>
#include <HighSpeedTimer/PlacementNew.h>
#include <HighSpeedTimer/Zem_HighSpeedTimer.h>

namespace half_speed {

class HalfSpeedTimer : public Zem_HighSpeedTimer {
public:
    // The timer's other readers (GetTick, GetTime, GetIfTimeHasPassed) take their counts through
    // this function, so all of them see half the time that has passed, in either mode.
    double GetGoodTick() override { return Zem_HighSpeedTimer::GetGoodTick() * 0.5; }
};

// The module's channel type record. The engine's ChannelType constructor runs once at load
// (HighSpeedTimer::ModuleStartup's entry runs the static initialisers).
ChannelType g_channelType;

const char kTypeName[] = "HalfSpeedTimer";
// From CMakeLists.txt (highspeedtimer_channel_guid), which names the module's file by it too.
constexpr ChannelTypeGuid kTypeGuid = HST_CHANNEL_GUID;

}  // namespace half_speed

// The five fields a channel module writes, at every call; the record's other bytes are the
// engine's. The engine does not call GetType from two threads at once.
extern "C" ChannelType* __cdecl GetType() {
    using namespace half_speed;
    for (unsigned i = 0; i < sizeof kTypeName; ++i) {
        g_channelType.TypeName[i] = kTypeName[i];
    }
    g_channelType.TypeGuid = kTypeGuid;
    g_channelType.SecondTypeGuid = kTypeGuid;
    g_channelType.TypeNumberA = 0;
    g_channelType.TypeNumberB = 1;
    return &g_channelType;
}

// A new channel on the runtime DLL's heap, which the engine deletes through its virtual
// destructor. The runtime's operator new may answer null; compilers assume it never does and drop
// a plain test of its result, hence the volatile.
extern "C" Kro_Channel* __cdecl InitDLL() {
    void* volatile allocated = ::operator new(sizeof(half_speed::HalfSpeedTimer));
    void* const storage = allocated;
    if (storage == nullptr) {
        return nullptr;
    }
    return new (storage) half_speed::HalfSpeedTimer();
}
