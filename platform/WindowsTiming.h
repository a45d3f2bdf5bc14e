// The operating-system services the timer calls, declared under their Windows names and signatures.
//
// On Windows they are kernel32.dll's own (imported through a library made from kernel32.def).
// Elsewhere a binary links one of our stand-ins instead: posix_timing.cpp for real clocks, or
// scripted_timing.cpp for tests that play exact sequences. The timer's code is the same in every
// build and calls these functions directly.
//
// A few facts every caller here depends on:
// - QueryPerformanceCounter returns nonzero and stores the counter's value on success, and returns
//   zero on failure, when the stored value must not be used. The counter has an arbitrary origin:
//   only differences mean anything.
// - QueryPerformanceFrequency stores the counter's ticks per second; it is fixed at boot.
// - GetTickCount is milliseconds since boot as an unsigned 32-bit value: it wraps to 0 after
//   4294967295 ms, every 2^32 ms, about 49.7 days. It cannot fail.
#pragma once

#include <stdint.h>

#if defined(_WIN32)
#  define ZEM_WINAPI __stdcall
#  define ZEM_WINIMPORT __declspec(dllimport)
#else
#  define ZEM_WINAPI
#  define ZEM_WINIMPORT
#endif

extern "C" {
ZEM_WINIMPORT int ZEM_WINAPI QueryPerformanceCounter(int64_t* count);
ZEM_WINIMPORT int ZEM_WINAPI QueryPerformanceFrequency(int64_t* frequency);
ZEM_WINIMPORT uint32_t ZEM_WINAPI GetTickCount(void);
ZEM_WINIMPORT int ZEM_WINAPI DisableThreadLibraryCalls(void* module);
}
