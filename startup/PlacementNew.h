// Placement new. With a C++ runtime it comes from <new>. A Windows build without the MSVC runtime
// has no standard headers, so it is declared here as the runtime would: where the build says so
// (HST_NO_MSVC_RUNTIME, which the start-up targets give), or where <new> cannot be found at all,
// as in a plain compile with the flags the SDK guide lists, which defines nothing.
#pragma once

#if defined(HST_NO_MSVC_RUNTIME)
#  define HST_PLACEMENT_NEW_HERE
#elif defined(__has_include)
#  if !__has_include(<new>)
#    define HST_PLACEMENT_NEW_HERE
#  endif
#endif

#if defined(HST_PLACEMENT_NEW_HERE)
#  include <stddef.h>
inline void* operator new(size_t, void* where) noexcept { return where; }
inline void operator delete(void*, void*) noexcept {}
#else
#  include <new>
#endif
