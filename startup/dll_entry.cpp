// The DLL entry of a module built without the MSVC runtime, doing what the runtime's default one
// does: at process attach, run the static initialisers, then turn off thread attach and detach
// notifications for the module (it keeps no per-thread state). Every notification is answered
// with success. Nothing runs at process detach: no destructor of a static was ever registered.
#if !defined(_WIN32)
#  error "dll_entry.cpp is the Windows DLL entry of images built without the MSVC runtime"
#endif

#include "Startup.h"
#include "WindowsTiming.h"

namespace {
constexpr unsigned long kProcessAttach = 1;  // DLL_PROCESS_ATTACH
}

// The name the linker looks for as a DLL's default entry.
extern "C" int __stdcall _DllMainCRTStartup(void* module, unsigned long reason, void*) {
    if (reason == kProcessAttach) {
        HstRunStaticInitialisers();
        DisableThreadLibraryCalls(module);  // its result changes nothing we would do
    }
    return 1;
}
