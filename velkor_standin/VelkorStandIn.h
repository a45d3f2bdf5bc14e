// What our stand-in for the host's core library offers beyond the host's own classes, so tests and
// the demo can see what a plug-in did to its host parts. Plug-ins never use it.
#pragma once

#include <stddef.h>

#include "VelkorApi.h"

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
