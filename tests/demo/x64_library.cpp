// A 64-bit Windows DLL, built for x86_64 only: a file named Velkor.dll that a 32-bit module cannot use.
extern "C" __declspec(dllexport) int hst_x64_library() { return 64; }
