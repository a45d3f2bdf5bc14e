// ChannelType: the host's 132-byte record that describes one channel type.
//
// The record is memory shared with the host, so the place and width of every field a plug-in writes
// are fixed. Only those five fields are named; the rest of the bytes belong to the host and are
// declared as opaque storage so the size and offsets stay exact.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "VelkorApi.h"

#pragma pack(push, 8)  // the binaries' layout, whatever packing the client has: see VelkorApi.h

// The Windows GUID memory layout: Data1..Data3 little-endian, then eight single bytes.
struct ChannelTypeGuid {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};

class VELKOR_API ChannelType {
public:
    // The host's constructor; it runs once per record. A plug-in relies on no value it sets.
    ChannelType();

    char TypeName[80];                 // 0x00: zero-terminated, 8-bit characters
    ChannelTypeGuid TypeGuid;          // 0x50
    ChannelTypeGuid SecondTypeGuid;    // 0x60
    unsigned char HostBytes70[8];      // 0x70..0x77: the host's
    int32_t TypeNumberA;               // 0x78
    int32_t TypeNumberB;               // 0x7C
    unsigned char HostBytes80[4];      // 0x80..0x83: the host's
};

static_assert(sizeof(ChannelTypeGuid) == 16, "GUID layout is 16 bytes");
static_assert(sizeof(ChannelType) == 132, "the host reserves 132 bytes for a channel type record");
static_assert(offsetof(ChannelType, TypeName) == 0x00, "TypeName offset");
static_assert(offsetof(ChannelType, TypeGuid) == 0x50, "TypeGuid offset");
static_assert(offsetof(ChannelType, SecondTypeGuid) == 0x60, "SecondTypeGuid offset");
static_assert(offsetof(ChannelType, TypeNumberA) == 0x78, "TypeNumberA offset");
static_assert(offsetof(ChannelType, TypeNumberB) == 0x7C, "TypeNumberB offset");

#pragma pack(pop)
