#include "AllocationHooks.h"

#include <cstdlib>
#include <new>

namespace allocation_hooks {
namespace {

enum class NextAllocation { Normal, YieldNull, Throw };

NextAllocation g_next = NextAllocation::Normal;
size_t g_newCalls = 0;
size_t g_deleteCalls = 0;
size_t g_lastSize = 0;
void* g_lastAllocation = nullptr;
void* g_lastDeallocation = nullptr;

}  // namespace

void YieldNullOnNextAllocation() { g_next = NextAllocation::YieldNull; }
void ThrowOnNextAllocation() { g_next = NextAllocation::Throw; }
size_t NewCalls() { return g_newCalls; }
size_t DeleteCalls() { return g_deleteCalls; }
size_t LastAllocationSize() { return g_lastSize; }
void* LastAllocation() { return g_lastAllocation; }
void* LastDeallocation() { return g_lastDeallocation; }

// Kept out of line and opaque, so the compiler cannot fold the null answer into its callers.
[[gnu::noinline]] void* Allocate(size_t size) {
    ++g_newCalls;
    g_lastSize = size;
    const NextAllocation next = g_next;
    g_next = NextAllocation::Normal;
    if (next == NextAllocation::YieldNull) {
        g_lastAllocation = nullptr;
        return nullptr;
    }
    if (next == NextAllocation::Throw) {
        throw std::bad_alloc();
    }
    void* memory = std::malloc(size == 0 ? 1 : size);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    g_lastAllocation = memory;
    return memory;
}

void Deallocate(void* memory) {
    if (memory == nullptr) {
        return;
    }
    ++g_deleteCalls;
    g_lastDeallocation = memory;
    std::free(memory);
}

}  // namespace allocation_hooks

// A host runtime's operator new may yield null; this one does when a test asks it to. That breaks
// the standard's promise on purpose, so the sanitizer's check of that promise is off here.
#if defined(__clang__)
__attribute__((no_sanitize("returns-nonnull-attribute")))
#endif
void* operator new(size_t size) { return allocation_hooks::Allocate(size); }
void* operator new[](size_t size) { return allocation_hooks::Allocate(size); }
void operator delete(void* memory) noexcept { allocation_hooks::Deallocate(memory); }
void operator delete[](void* memory) noexcept { allocation_hooks::Deallocate(memory); }
void operator delete(void* memory, size_t) noexcept { allocation_hooks::Deallocate(memory); }
void operator delete[](void* memory, size_t) noexcept { allocation_hooks::Deallocate(memory); }
