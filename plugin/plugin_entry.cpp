#include "HighSpeedTimerPlugin.h"

#include "PlacementNew.h"
#include "Zem_HighSpeedTimer.h"

namespace {

// The module's only static state. Its dynamic initialisation is the host's ChannelType
// constructor, run once at load; it has no destructor, so nothing runs for it at unload.
ChannelType g_channelType;

const char kTypeName[] = ZEM_HIGHSPEEDTIMER_TYPE_NAME;  // 14 characters and the zero: 15 bytes
static_assert(sizeof kTypeName == 15, "the record's name field gets exactly 15 bytes");

constexpr ChannelTypeGuid kTypeGuid = {ZEM_HIGHSPEEDTIMER_GUID_DATA1, ZEM_HIGHSPEEDTIMER_GUID_DATA2,
                                       ZEM_HIGHSPEEDTIMER_GUID_DATA3, ZEM_HIGHSPEEDTIMER_GUID_DATA4};

}  // namespace

extern "C" ChannelType* ZEM_HIGHSPEEDTIMER_CALL GetType() {
    // Plain stores of the five fields at every call, whatever they hold; the other bytes are the
    // host's and are neither read nor written.
    for (unsigned i = 0; i < sizeof kTypeName; ++i) {
        g_channelType.TypeName[i] = kTypeName[i];
    }
    g_channelType.TypeGuid = kTypeGuid;
    g_channelType.SecondTypeGuid = kTypeGuid;
    g_channelType.TypeNumberB = 1;
    g_channelType.TypeNumberA = 0;
    return &g_channelType;
}

extern "C" Kro_Channel* ZEM_HIGHSPEEDTIMER_CALL InitDLL() {
    // The host's runtime may answer with null instead of throwing. Compilers assume the global
    // operator new never returns null and delete a plain test of its result, so the result goes
    // through a volatile, whose value they cannot assume.
    void* volatile allocated = ::operator new(sizeof(Zem_HighSpeedTimer));
    void* const storage = allocated;
    if (storage == nullptr) {
        return nullptr;
    }
    return new (storage) Zem_HighSpeedTimer();
}
