// DllInterface: the host's root class of everything a plug-in hands to the engine.
//
// Its virtual destructor is slot 0 of every channel's virtual table; with the MSVC ABI that slot
// holds the one (scalar deleting) destructor, so deleting through any base pointer frees the
// whole object with the runtime's operator delete.
#pragma once

#include "VelkorApi.h"

#pragma pack(push, 8)  // the binaries' layout, whatever packing the client has: see VelkorApi.h

class VELKOR_API DllInterface {
public:
    DllInterface();
    DllInterface(const DllInterface& other);
    DllInterface& operator=(const DllInterface& other);
    virtual ~DllInterface();
};

#pragma pack(pop)
