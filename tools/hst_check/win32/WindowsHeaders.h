// The tools' Windows declarations: mingw-w64's <windows.h>, the same for every source of the tools
// (without its min and max macros, which would take std::min and std::max, nor the parts the tools
// never call). The images built without a C++ runtime declare theirs in hostprogram/Win32Api.h.
#pragma once

#if !defined(WIN32_LEAN_AND_MEAN)
#  define WIN32_LEAN_AND_MEAN
#endif
#if !defined(NOMINMAX)
#  define NOMINMAX
#endif
#include <windows.h>
