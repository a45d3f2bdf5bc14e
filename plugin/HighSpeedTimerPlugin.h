// The module's entry functions, exported under plain undecorated names (C linkage, cdecl).
// The host looks them up by name in F9388FDD-EEEA-459F-9246-E7AC017E0062.dll.
#pragma once

#include "ChannelType.h"
#include "HighSpeedTimerApi.h"
#include "HighSpeedTimerIdentity.h"
#include "Kro_Channel.h"

extern "C" {

// Rewrites the module's one channel type record ("HighSpeedTimer", its GUID twice, the numbers 0
// and 1) and returns it: never null, the same address at every call, valid while the module is
// loaded. Touches no other byte of the record. Calls must not overlap.
ZEM_HIGHSPEEDTIMER_API ChannelType* GetType();

// A new Zem_HighSpeedTimer, owned by the caller, who deletes it through its virtual destructor;
// null when the runtime's operator new yields no memory. An exception thrown by the allocation
// reaches the caller.
ZEM_HIGHSPEEDTIMER_API Kro_Channel* InitDLL();

// Function pointer types for hosts that look the entries up at run time.
typedef ChannelType* (*GetTypeFunction)();
typedef Kro_Channel* (*InitDllFunction)();
}
