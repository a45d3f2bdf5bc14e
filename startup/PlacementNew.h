// Placement new. With a C++ runtime it comes from <new>; a Windows build without the MSVC runtime
// (HST_NO_MSVC_RUNTIME) has no standard headers, so it is declared here as the runtime would.
#pragma once

#if defined(HST_NO_MSVC_RUNTIME)
#  include <stddef.h>
inline void* operator new(size_t, void* where) noexcept { return where; }
inline void operator delete(void*, void*) noexcept {}
#else
#  include <new>
#endif
