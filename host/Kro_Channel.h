// Kro_Channel: the host's base class of every channel.
//
// The virtual operations below are declared in the host's slot order: the destructor (slot 0),
// then nineteen operations (slots 1..19). A derived channel's own operations start at slot 20,
// so this order and these signatures are part of the binary contract with the engine.
#pragma once

#include <stdint.h>

#include "ChannelType.h"
#include "DllInterface.h"
#include "HostForward.h"
#include "VelkorApi.h"

#pragma pack(push, 8)  // the binaries' layout, whatever packing the client has: see VelkorApi.h

// The engine's unsigned 32-bit integers are Win32's DWORD: unsigned long in the MSVC ABI, which
// decorates as K (unsigned int would be I, a different name to the loader). Elsewhere a plain
// 32-bit type, since unsigned long is 64 bits on LP64 systems.
#if defined(_WIN32)
typedef unsigned long KroDword;
#else
typedef uint32_t KroDword;
#endif
static_assert(sizeof(KroDword) == 4, "the engine's DWORD is 32 bits");

class VELKOR_API Kro_Channel : public DllInterface {
public:
    Kro_Channel();
    Kro_Channel(const Kro_Channel& other);
    Kro_Channel& operator=(const Kro_Channel& other);
    ~Kro_Channel() override;

    virtual void CallChannel();                                                    // slot 1
    virtual void OneTimeInitialize();                                              // slot 2
    virtual void DoEvent(int event, KroDword parameter);                           // slot 3
    virtual ChannelType GetChannelType();                                          // slot 4
    virtual bool SaveChannel(KroFileSaver& saver);                                 // slot 5
    virtual bool LoadChannel(KroFileLoader& loader, Kro_ChannelGroup* group);      // slot 6
    virtual void SetChannelInterfaceType(int interfaceType);                       // slot 7
    virtual Kro_Channel* GetChannelFromChannel(Kro_Channel* channel, ChildInfo* info); // slot 8
    virtual KroDword GetTimeStamp();                                               // slot 9
    virtual void SetTimeStamp();                                                   // slot 10
    virtual void DoDependencyInit(Kro_List* list);                                 // slot 11
    virtual void CheckIndexNrRemoval(int index);                                   // slot 12
    virtual Kro_Channel* GetInternalChild(int index);                              // slot 13
    virtual void CheckPublicChannelInstanceRemoval(Kro_Channel* channel, int index); // slot 14
    virtual void AddMetaData(KroFileSaver& saver);                                 // slot 15
    virtual void SetChannelGroup(Kro_ChannelGroup* group);                         // slot 16
    virtual ChannelFeedback* GetFeedbackClass();                                   // slot 17
    virtual void SetContextRenderCountName(char* name);                            // slot 18
    virtual ContextRenderCount* GetContextRenderCountName();                       // slot 19

    void SetChannelName(const char* name);
    void SetChildCreationCount(int count);

    // Read-back for the stand-in's own users (tests, demo); not used by plug-ins.
    const char* GetChannelName() const;
    int GetChildCreationCount() const;

private:
    // The stand-in's state; the real engine's layout is its own business.
    char ChannelName[32];
    int ChildCreationCount;
    KroDword TimeStamp;
};

#pragma pack(pop)
