// A small stand-in for an engine SDK's own declarations of its classes, as an engine plug-in has
// them before it includes the HighSpeedTimer headers with HST_USE_ENGINE_HEADERS: the same classes,
// virtual operations and exports as the engine's library, spelled its own way (DWORD, its own
// field names and header). Were the HighSpeedTimer headers to declare any of these classes again,
// a client including both would not compile.
#pragma once

// The base's bytes of state after the vftable pointer: 40 in the engine. A test sets another size
// to show that the timer's layout checks hold the engine's base to the module's.
#if !defined(ENGINE_SDK_STATE_BYTES)
#  define ENGINE_SDK_STATE_BYTES 40
#endif

typedef unsigned long DWORD;

class ChannelFeedback;
class ContextRenderCount;
class KroFileLoader;
class KroFileSaver;
class Kro_ChannelGroup;
class Kro_List;
struct ChildInfo;

class __declspec(dllimport) ChannelType {
public:
    ChannelType();
    char m_typeName[80];
    unsigned char m_typeGuid[16];
    unsigned char m_secondGuid[16];
    unsigned char m_reserved[8];
    int m_numberA;
    int m_numberB;
    unsigned char m_tail[4];
};

class __declspec(dllimport) DllInterface {
public:
    DllInterface();
    DllInterface(const DllInterface&);
    DllInterface& operator=(const DllInterface&);
    virtual ~DllInterface();
};

class __declspec(dllimport) Kro_Channel : public DllInterface {
public:
    Kro_Channel();
    Kro_Channel(const Kro_Channel&);
    Kro_Channel& operator=(const Kro_Channel&);
    virtual ~Kro_Channel();
    virtual void CallChannel();
    virtual void OneTimeInitialize();
    virtual void DoEvent(int, DWORD);
    virtual ChannelType GetChannelType();
    virtual bool SaveChannel(KroFileSaver&);
    virtual bool LoadChannel(KroFileLoader&, Kro_ChannelGroup*);
    virtual void SetChannelInterfaceType(int);
    virtual Kro_Channel* GetChannelFromChannel(Kro_Channel*, ChildInfo*);
    virtual DWORD GetTimeStamp();
    virtual void SetTimeStamp();
    virtual void DoDependencyInit(Kro_List*);
    virtual void CheckIndexNrRemoval(int);
    virtual Kro_Channel* GetInternalChild(int);
    virtual void CheckPublicChannelInstanceRemoval(Kro_Channel*, int);
    virtual void AddMetaData(KroFileSaver&);
    virtual void SetChannelGroup(Kro_ChannelGroup*);
    virtual ChannelFeedback* GetFeedbackClass();
    virtual void SetContextRenderCountName(char*);
    virtual ContextRenderCount* GetContextRenderCountName();
    void SetChannelName(const char*);
    void SetChildCreationCount(int);

private:
    unsigned char m_engineState[ENGINE_SDK_STATE_BYTES];
};
