// The module's clock imports answered at HST_CLOCK_RATE_NUMERATOR / HST_CLOCK_RATE_DENOMINATOR of
// the real rate: this object defines the import table slots the timer's dllimport calls go
// through (__imp__Name@N), so the linker takes them from here instead of kernel32's import
// library, and each reads the real function and scales it. The counter's frequency stays true.
#include <stdint.h>

extern "C" __declspec(dllimport) void* __stdcall GetModuleHandleA(const char* name);
extern "C" __declspec(dllimport) void* __stdcall GetProcAddress(void* module, const char* name);

namespace hst_clock_rate {

using Counter = int(__stdcall*)(int64_t* count);
using TickCount = uint32_t(__stdcall*)();

// Looked up at every call: a static initialised once would need the runtime's thread-safe guard.
void* Kernel32Function(const char* name) { return GetProcAddress(GetModuleHandleA("kernel32.dll"), name); }

int __stdcall ScaledCounter(int64_t* count) {
    const int result = reinterpret_cast<Counter>(Kernel32Function("QueryPerformanceCounter"))(count);
    *count = *count * HST_CLOCK_RATE_NUMERATOR / HST_CLOCK_RATE_DENOMINATOR;
    return result;
}

// Modulo 2^32, as the tick count wraps.
uint32_t __stdcall ScaledTickCount() {
    const uint64_t real = reinterpret_cast<TickCount>(Kernel32Function("GetTickCount"))();
    return static_cast<uint32_t>(real * HST_CLOCK_RATE_NUMERATOR / HST_CLOCK_RATE_DENOMINATOR);
}

}  // namespace hst_clock_rate

extern "C" {
hst_clock_rate::Counter hst_counter_slot __asm__("__imp__QueryPerformanceCounter@4") = hst_clock_rate::ScaledCounter;
hst_clock_rate::TickCount hst_tick_count_slot __asm__("__imp__GetTickCount@0") = hst_clock_rate::ScaledTickCount;
}
