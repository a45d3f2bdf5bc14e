// The code of a test engine's core library: nothing but, where a case asks for it, a use of the
// runtime's operator new, so that the library imports its allocator from that runtime. Every
// name the module needs is forwarded to the stand-in (see the .def files made in CMakeLists.txt).
#include <stddef.h>

#if defined(HST_ENGINE_ALLOCATES)
extern "C" __declspec(dllexport) void* EngineAllocate(size_t size) { return ::operator new(size); }
extern "C" __declspec(dllexport) void EngineFree(void* block) { ::operator delete(block); }
#else
extern "C" __declspec(dllexport) int EngineVersion() { return 1; }
#endif

#if defined(HST_ENGINE_IMPORTS_MISSING)
// A function that kernel32.dll does not export (the import library is made from a .def that says
// it does): Windows refuses to load the library, Wine binds a stub.
extern "C" __declspec(dllimport) void HstNoSuchFunction();
extern "C" __declspec(dllexport) void EngineCallsMissing() { HstNoSuchFunction(); }
#endif
