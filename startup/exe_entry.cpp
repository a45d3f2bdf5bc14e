// The entry of a console program built without the MSVC runtime's start-up code: run the static
// initialisers, get the arguments from the runtime DLL, call main, and leave through the
// runtime's exit so its buffered output is flushed.
#if !defined(_WIN32)
#  error "exe_entry.cpp is the Windows program entry of images built without the MSVC runtime"
#endif

#include "Startup.h"

extern "C" {
struct HstStartupInfo {
    int newMode;
};
__declspec(dllimport) int __cdecl __getmainargs(int* argc, char*** argv, char*** env, int expandWildcards,
                                                HstStartupInfo* info);
__declspec(dllimport) void __cdecl exit(int status);
}

int main(int argc, char** argv);

extern "C" void __cdecl mainCRTStartup(void) {
    int argc = 0;
    char** argv = nullptr;
    char** env = nullptr;
    HstStartupInfo info = {0};
    __getmainargs(&argc, &argv, &env, 0, &info);
    HstRunStaticInitialisers();
    exit(main(argc, argv));
}
