// A channel module whose GetType ends the process with status 0, as a module that treats an
// unexpected host as fatal may: the host's exit status then says nothing about the module.
#include "HighSpeedTimerPlugin.h"

#include "PlacementNew.h"
#include "Zem_HighSpeedTimer.h"

extern "C" __declspec(dllimport) void __stdcall ExitProcess(unsigned status);

extern "C" ChannelType* ZEM_HIGHSPEEDTIMER_CALL GetType() {
    ExitProcess(0);
    return nullptr;
}

extern "C" Kro_Channel* ZEM_HIGHSPEEDTIMER_CALL InitDLL() {
    void* volatile allocated = ::operator new(sizeof(Zem_HighSpeedTimer));
    void* const storage = allocated;
    return storage == nullptr ? nullptr : new (storage) Zem_HighSpeedTimer();
}
