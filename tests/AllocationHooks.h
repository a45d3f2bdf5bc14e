// The test programs replace the global operator new and delete to see what the module allocates,
// and to play a host runtime whose operator new yields null or throws.
#pragma once

#include <stddef.h>

namespace allocation_hooks {

// The next call of the global operator new returns null instead of memory.
void YieldNullOnNextAllocation();
// The next call of the global operator new throws std::bad_alloc.
void ThrowOnNextAllocation();

size_t NewCalls();
size_t DeleteCalls();
size_t LastAllocationSize();
void* LastAllocation();
void* LastDeallocation();

}  // namespace allocation_hooks
