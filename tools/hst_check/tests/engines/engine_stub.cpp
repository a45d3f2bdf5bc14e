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
