// Static initialisation without the MSVC runtime.
//
// The compiler puts a pointer to each dynamic initialiser of an image in a section .CRT$XCU. The
// linker sorts .CRT$XC* sections by name and merges them, so everything between .CRT$XCA and
// .CRT$XCZ is the image's table of initialisers, in order. The MSVC runtime walks that table at
// start-up; so does this.
#if !defined(_WIN32)
#  error "static_initialisers.cpp is the Windows start-up of images built without the MSVC runtime"
#endif

#include "Startup.h"

typedef void(__cdecl* StaticInitialiser)(void);

#pragma section(".CRT$XCA", read)
#pragma section(".CRT$XCZ", read)
extern "C" __declspec(allocate(".CRT$XCA")) const StaticInitialiser hst_initialisers_begin = nullptr;
extern "C" __declspec(allocate(".CRT$XCZ")) const StaticInitialiser hst_initialisers_end = nullptr;

void HstRunStaticInitialisers() {
    // The linker may pad the table with zeros; skip them as the MSVC runtime does.
    const StaticInitialiser* volatile entry = &hst_initialisers_begin;
    const StaticInitialiser* const end = &hst_initialisers_end;
    for (++entry; entry < end; ++entry) {
        if (*entry != nullptr) {
            (*entry)();
        }
    }
}
