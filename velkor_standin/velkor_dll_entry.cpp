// Velkor.dll's entry when built without the MSVC runtime. The stand-in has no dynamic
// initialisers, keeps thread notifications on (as a host library may) and answers success.
extern "C" int __stdcall _DllMainCRTStartup(void*, unsigned long, void*) { return 1; }
