// How the module's exports are declared: the class Zem_HighSpeedTimer and the entry functions
// GetType and InitDLL. The module defines ZEM_BUILDING_MODULE while it builds itself and exports
// them; every other image imports them from F9388FDD-EEEA-459F-9246-E7AC017E0062.dll. Natively they
// are the shared object's default-visibility symbols.
#pragma once

#if defined(_WIN32)
#  if defined(ZEM_BUILDING_MODULE)
#    define ZEM_HIGHSPEEDTIMER_API __declspec(dllexport)
#  else
#    define ZEM_HIGHSPEEDTIMER_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define ZEM_HIGHSPEEDTIMER_API __attribute__((visibility("default")))
#else
#  define ZEM_HIGHSPEEDTIMER_API
#endif
