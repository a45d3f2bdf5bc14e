// Kro_Channel: the host's base class of every channel, as the engine's core library (Velkor.dll)
// exports it: the constructors, destructor and assignment, the nineteen virtual operations and the
// two setters, nothing more.
//
// The virtual operations below are declared in the host's slot order: the destructor (slot 0),
// then nineteen operations (slots 1..19). A derived channel's own operations start at slot 20,
// so this order and these signatures are part of the binary contract with the engine. So is the
// size of the base: a derived class's first field follows it (a double at 0x30 on 32-bit Windows,
// after the 4-byte vftable pointer and 40 bytes of the engine's state).
//
// An engine plug-in that has the engine SDK's own declaration of this class defines
// HST_USE_ENGINE_HEADERS and includes that instead; the HighSpeedTimer headers then include none
// of this folder's declarations of the engine's classes.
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

private:
    // The engine's own state, opaque to plug-ins: what it holds is the engine library's business,
    // its size is everyone's, since it places a derived class's fields.
    friend struct KroChannelState;
    alignas(4) unsigned char EngineState[40];
};

#pragma pack(pop)
