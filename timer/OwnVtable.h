// Recognising a timer whose dynamic type is Zem_HighSpeedTimer itself, so that the readers
// (GetTick, GetTime, GetIfTimeHasPassed) can take their reading without a second virtual call.
//
// The readers must call GetGoodTick through the virtual table so that a derived class's override
// is what they see. When the object's virtual table pointer is this class's own table, no
// override exists and the reading can be taken inline, which saves the second dispatch and, on
// 32-bit Windows, the round trip of its double result through the x87 stack. Derived classes,
// whether they override GetGoodTick or not, keep the virtual call.
//
// The table's address is named through its linker symbol, which depends on the C++ ABI:
// "??_7Zem_HighSpeedTimer@@6B@" (the vftable, MSVC ABI, pointing at slot 0) or
// "_ZTV18Zem_HighSpeedTimer" (Itanium ABI, whose slot 0 is the third entry). Compilers without
// assembler labels (MSVC) get ZEM_OWN_VPTR undefined and always dispatch.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#  if defined(_WIN32) && defined(_M_IX86)
extern "C" const void* const zem_highspeedtimer_vftable __asm__("??_7Zem_HighSpeedTimer@@6B@");
#    define ZEM_OWN_VPTR (&zem_highspeedtimer_vftable)
#  elif !defined(_WIN32) && defined(__ELF__)
extern "C" const void* const zem_highspeedtimer_vtable[] __asm__("_ZTV18Zem_HighSpeedTimer");
#    define ZEM_OWN_VPTR (&zem_highspeedtimer_vtable[2])
#  endif
#endif

// True when 'object' (a Zem_HighSpeedTimer) is exactly a Zem_HighSpeedTimer.
inline bool ZemIsExactlyHighSpeedTimer(const void* object) {
#if defined(ZEM_OWN_VPTR)
    return *static_cast<const void* const*>(object) == static_cast<const void*>(ZEM_OWN_VPTR);
#else
    (void)object;
    return false;
#endif
}
