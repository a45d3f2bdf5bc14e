// A module with both entries whose GetType record cannot be read as a channel type record, for the
// demo's checks: HST_ODD_RECORD is 1 for a null record, 2 for an address where nothing can be read
// (0x1000: the lowest 64 KB are never mapped, on Windows or by Linux's default mmap_min_addr), 3 for
// a type name of 80 letters without a terminating zero.
#define HST_EXPORT_ENTRIES
#include <stdint.h>

#include "HighSpeedTimerPlugin.h"

namespace odd_record {  // named: see hostprogram/HostProgram.h
// Storage only: the engine's ChannelType constructor is never run, the record is never a channel's.
alignas(8) unsigned char g_record[sizeof(ChannelType)];
}  // namespace odd_record

extern "C" ChannelType* ZEM_HIGHSPEEDTIMER_CALL GetType() {
#if HST_ODD_RECORD == 1
    return nullptr;
#elif HST_ODD_RECORD == 2
    return reinterpret_cast<ChannelType*>(uintptr_t{0x1000});
#else
    for (unsigned i = 0; i < 80; ++i) {
        odd_record::g_record[i] = 'X';
    }
    odd_record::g_record[80] = 'Y';  // what a reader running past the name would print next
    return reinterpret_cast<ChannelType*>(odd_record::g_record);
#endif
}

extern "C" Kro_Channel* ZEM_HIGHSPEEDTIMER_CALL InitDLL() { return nullptr; }
