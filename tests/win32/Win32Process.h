// What the test programs read of their process beyond the demo host's: its private bytes and a
// module's loader flags. The Windows functions are declared in Win32Api.h, as every image's are.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "Win32Api.h"

constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

// The process's private bytes (its commit charge). Windows reports them as both PagefileUsage and
// PrivateUsage; Wine fills only PagefileUsage.
inline size_t PrivateBytes() {
    ProcessMemoryCounters counters = {};
    counters.cb = sizeof counters;
    if (K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters) == 0) {
        return 0;
    }
    return counters.PagefileUsage;
}

// The loader's flags for a loaded module, from its entry in the process's loader list, or -1.
// 0x00040000 is the flag that DisableThreadLibraryCalls sets: no thread attach/detach calls.
constexpr uint32_t kLoaderNoThreadCalls = 0x00040000;

inline int64_t LoaderFlags(void* module) {
    unsigned char* peb;
    __asm__("movl %%fs:0x30, %0" : "=r"(peb));
    unsigned char* loaderData = *reinterpret_cast<unsigned char**>(peb + 0x0C);
    unsigned char* head = loaderData + 0x0C;  // InLoadOrderModuleList
    for (unsigned char* entry = *reinterpret_cast<unsigned char**>(head); entry != head;
         entry = *reinterpret_cast<unsigned char**>(entry)) {
        if (*reinterpret_cast<void**>(entry + 0x18) == module) {  // DllBase
            return *reinterpret_cast<uint32_t*>(entry + 0x34);    // Flags
        }
    }
    return -1;
}
