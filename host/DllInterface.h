// DllInterface: the host's root class of everything a plug-in hands to the engine.
//
// Its virtual destructor is slot 0 of every channel's virtual table; with the MSVC ABI that slot
// holds the one (scalar deleting) destructor, so deleting through any base pointer frees the
// whole object with the runtime's operator delete.
#pragma once

#include "VelkorApi.h"

// The layout is fixed in the binaries, so this header fixes its own packing: a client that
// compiles with /Zp4, or leaves #pragma pack(4) in force, still sees the module's offsets.
#pragma pack(push, 8)

class VELKOR_API DllInterface {
public:
    DllInterface();
    DllInterface(const DllInterface& other);
    DllInterface& operator=(const DllInterface& other);
    virtual ~DllInterface();
};

#pragma pack(pop)
