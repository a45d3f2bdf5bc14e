// The module's entry functions, exported under plain undecorated names (C linkage, __cdecl).
// The host looks them up by name in F9388FDD-EEEA-459F-9246-E7AC017E0062.dll.
//
// The calling convention is spelled out, so that a client whose default is another one (/Gz or
// -mrtd: stdcall, /Gv: vectorcall) still declares the functions and their pointer types as the
// module defines them.
//
// Who includes this header:
// - a host (or any program) that calls the module's entries: the declarations carry no dllimport,
//   so a direct call links through the import library's thunk and a GetProcAddress host only
//   needs the pointer types;
// - another channel module, for the types, with GetType and InitDLL of its own: it defines
//   HST_EXPORT_ENTRIES first, so that these declarations export its own definitions;
// - this module itself (ZEM_BUILDING_MODULE).
#pragma once

#include "HighSpeedTimerApi.h"
#include "HighSpeedTimerIdentity.h"
#if !defined(HST_USE_ENGINE_HEADERS)
#  include "ChannelType.h"
#  include "Kro_Channel.h"
#endif

#if defined(_WIN32)
#  define ZEM_HIGHSPEEDTIMER_CALL __cdecl
#else
#  define ZEM_HIGHSPEEDTIMER_CALL
#endif

#if defined(ZEM_BUILDING_MODULE) || defined(HST_EXPORT_ENTRIES)
#  if defined(_WIN32)
#    define ZEM_HIGHSPEEDTIMER_ENTRY __declspec(dllexport)
#  elif defined(__GNUC__)
#    define ZEM_HIGHSPEEDTIMER_ENTRY __attribute__((visibility("default")))
#  else
#    define ZEM_HIGHSPEEDTIMER_ENTRY
#  endif
#else
#  define ZEM_HIGHSPEEDTIMER_ENTRY
#endif

extern "C" {

// Rewrites the module's one channel type record ("HighSpeedTimer", its GUID twice, the numbers 0
// and 1) and returns it: never null, the same address at every call, valid while the module is
// loaded. Touches no other byte of the record. Calls must not overlap.
ZEM_HIGHSPEEDTIMER_ENTRY ChannelType* ZEM_HIGHSPEEDTIMER_CALL GetType();

// A new Zem_HighSpeedTimer, owned by the caller, who deletes it through its virtual destructor;
// null when the runtime's operator new yields no memory. An exception thrown by the allocation
// reaches the caller. The function has C linkage, so a compiler under /EHsc assumes that it throws
// nothing and may drop a try/catch around the call: a host that must catch the runtime's
// std::bad_alloc here compiles the call under /EHs, or treats a throw as fatal.
ZEM_HIGHSPEEDTIMER_ENTRY Kro_Channel* ZEM_HIGHSPEEDTIMER_CALL InitDLL();

// Function pointer types for hosts that look the entries up at run time.
typedef ChannelType* (ZEM_HIGHSPEEDTIMER_CALL* GetTypeFunction)();
typedef Kro_Channel* (ZEM_HIGHSPEEDTIMER_CALL* InitDllFunction)();
}
