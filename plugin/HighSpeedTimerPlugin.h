// The module's entry functions, exported under plain undecorated names (C linkage, cdecl).
// The host looks them up by name in F9388FDD-EEEA-459F-9246-E7AC017E0062.dll.
#pragma once

#include "ChannelType.h"
#include "Kro_Channel.h"

#if defined(_WIN32)
#  if defined(ZEM_BUILDING_MODULE)
#    define ZEM_PLUGIN_API __declspec(dllexport)
#  else
#    define ZEM_PLUGIN_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define ZEM_PLUGIN_API __attribute__((visibility("default")))
#else
#  define ZEM_PLUGIN_API
#endif

extern "C" {

// Rewrites the module's one channel type record ("HighSpeedTimer", its GUID twice, the numbers 0
// and 1) and returns it: never null, the same address at every call, valid while the module is
// loaded. Touches no other byte of the record. Calls must not overlap.
ZEM_PLUGIN_API ChannelType* GetType();

// A new Zem_HighSpeedTimer, owned by the caller, who deletes it through its virtual destructor;
// null when the runtime's operator new yields no memory. An exception thrown by the allocation
// reaches the caller.
ZEM_PLUGIN_API Kro_Channel* InitDLL();

// Function pointer types for hosts that look the entries up at run time.
typedef ChannelType* (*GetTypeFunction)();
typedef Kro_Channel* (*InitDllFunction)();
}

// The channel type's identity: the module file is this GUID's canonical text followed by ".dll".
#define ZEM_HIGHSPEEDTIMER_GUID_TEXT "F9388FDD-EEEA-459F-9246-E7AC017E0062"
#define ZEM_HIGHSPEEDTIMER_TYPE_NAME "HighSpeedTimer"
