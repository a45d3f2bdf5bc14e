// What our stand-in for the host's core library offers beyond the host's own classes, so tests and
// the demo can see what a plug-in did to its host parts. Plug-ins never use it.
#pragma once

#include <stddef.h>

#include "Kro_Channel.h"
#include "VelkorApi.h"

// What the stand-in keeps in a channel's engine state (Kro_Channel's 40 opaque bytes). The real
// engine keeps something else there; a plug-in must not look, so this is not part of the SDK.
struct KroChannelState {
    char ChannelName[32];
    int ChildCreationCount;
    KroDword TimeStamp;

    // The state of a channel whose Kro_Channel part the stand-in constructed.
    static KroChannelState& Of(Kro_Channel& channel) {
        static_assert(sizeof(KroChannelState) == sizeof channel.EngineState, "the state fills the engine's bytes");
        static_assert(alignof(KroChannelState) <= alignof(Kro_Channel), "the state's alignment");
        return *reinterpret_cast<KroChannelState*>(channel.EngineState);
    }
    static const KroChannelState& Of(const Kro_Channel& channel) {
        return *reinterpret_cast<const KroChannelState*>(channel.EngineState);
    }
};

// Read-back of what a plug-in set on its host part, for tests and the demo.
inline const char* VelkorChannelName(const Kro_Channel& channel) { return KroChannelState::Of(channel).ChannelName; }
inline int VelkorChildCreationCount(const Kro_Channel& channel) {
    return KroChannelState::Of(channel).ChildCreationCount;
}

// The byte that the stand-in's ChannelType constructor leaves at each offset of a new record.
inline unsigned char VelkorRecordPattern(size_t offset) {
    return static_cast<unsigned char>(0xA5u ^ offset);
}

extern "C" {
// Kro_Channel parts constructed (default or copy) and not yet destroyed.
VELKOR_API int VelkorLiveChannels();
// Kro_Channel destructors run since the library was loaded.
VELKOR_API int VelkorDestroyedChannels();
}
