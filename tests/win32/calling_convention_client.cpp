// The entries as a client compiled with another default calling convention sees them (-mrtd is
// /Gz, stdcall; vectorcall is /Gv): it must link against the module's import library and call the
// cdecl functions the module defines. Its one function is cdecl, for the check program's main.
#include "HighSpeedTimerPlugin.h"
#include "Zem_HighSpeedTimer.h"

extern "C" int __cdecl CallEntriesWithAnotherDefault() {
    GetTypeFunction getType = &GetType;  // the pointer types agree with the functions
    InitDllFunction initDll = &InitDLL;
    ChannelType* type = getType();
    Kro_Channel* channel = initDll();
    int failures = (type == nullptr) + (type != GetType()) + (channel == nullptr);
    if (channel != nullptr) {
        failures += !(static_cast<Zem_HighSpeedTimer*>(channel)->GetFreqency() > 0.0);
        delete channel;
    }
    return failures;
}
