// Windows services the test programs use beyond the demo host's, declared by us (no SDK headers).
#pragma once

#include <stddef.h>
#include <stdint.h>

struct ProcessMemoryCounters {
    uint32_t cb;
    uint32_t PageFaultCount;
    size_t PeakWorkingSetSize;
    size_t WorkingSetSize;
    size_t QuotaPeakPagedPoolUsage;
    size_t QuotaPagedPoolUsage;
    size_t QuotaPeakNonPagedPoolUsage;
    size_t QuotaNonPagedPoolUsage;
    size_t PagefileUsage;
    size_t PeakPagefileUsage;
    size_t PrivateUsage;  // PROCESS_MEMORY_COUNTERS_EX
};

extern "C" {
__declspec(dllimport) void* __stdcall GetModuleHandleA(const char* name);
__declspec(dllimport) void* __stdcall GetCurrentProcess(void);
__declspec(dllimport) int __stdcall K32GetProcessMemoryInfo(void* process, ProcessMemoryCounters* counters,
                                                            uint32_t size);
__declspec(dllimport) int __stdcall QueryPerformanceCounter(int64_t* count);
__declspec(dllimport) int __stdcall QueryPerformanceFrequency(int64_t* frequency);
__declspec(dllimport) uint32_t __stdcall GetTickCount(void);
typedef unsigned long(__stdcall* ThreadStart)(void* argument);
__declspec(dllimport) void* __stdcall CreateThread(void* security, size_t stackSize, ThreadStart start,
                                                   void* argument, uint32_t flags, uint32_t* threadId);
__declspec(dllimport) uint32_t __stdcall WaitForSingleObject(void* handle, uint32_t milliseconds);
__declspec(dllimport) int __stdcall CloseHandle(void* handle);
__declspec(dllimport) int __stdcall VirtualProtect(void* address, size_t size, uint32_t protection,
                                                   uint32_t* oldProtection);
}
constexpr uint32_t kPageReadWrite = 0x04;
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
