// Export/import decoration for the host's core library (Velkor).
//
// On Windows every host class is imported from Velkor.dll with the MSVC C++ ABI; our stand-in
// defines VELKOR_BUILDING_LIBRARY when it builds that DLL itself. Elsewhere the same classes come
// from a shared object with default visibility.
#pragma once

#if defined(_WIN32)
#  if defined(VELKOR_BUILDING_LIBRARY)
#    define VELKOR_API __declspec(dllexport)
#  else
#    define VELKOR_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define VELKOR_API __attribute__((visibility("default")))
#else
#  define VELKOR_API
#endif

// Packing. The engine's classes and the timer are laid out in the binaries, so every SDK header
// fixes its own packing with #pragma pack(push, 8) ... pack(pop): a client that leaves a
// #pragma pack(4) of its own headers in force still sees the module's offsets.
