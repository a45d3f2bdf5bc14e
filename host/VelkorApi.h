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
