// A static initialiser of the module that ends the process with status 0
// (HST_INITIALISER_EXITS) or never returns (HST_INITIALISER_HANGS): both run inside the loader,
// before the host has any entry to call.
extern "C" __declspec(dllimport) void __stdcall ExitProcess(unsigned status);
extern "C" __declspec(dllimport) void __stdcall Sleep(unsigned long milliseconds);

namespace hst_misbehaving {

struct AtLoad {
    AtLoad() {
#if defined(HST_INITIALISER_EXITS)
        ExitProcess(0);
#elif defined(HST_INITIALISER_HANGS)
        for (;;) {
            Sleep(0xFFFFFFFFul);  // INFINITE
        }
#endif
    }
};

AtLoad g_atLoad;

}  // namespace hst_misbehaving
