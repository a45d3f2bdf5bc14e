// Our stand-in for the engine's core library: the least that lets a plug-in link and run.
// It stores a channel's name and child creation count and answers every other host operation
// with a neutral value. It uses no C or C++ runtime, so it builds as a bare Windows DLL too.
#include "ChannelType.h"
#include "DllInterface.h"
#include "Kro_Channel.h"
#include "PlacementNew.h"
#include "VelkorStandIn.h"

namespace {

// Channels are made and deleted on any thread, so the counts change atomically; a plain increment
// would lose updates and report channels that were all deleted as leaked. The compilers' builtins
// need no runtime library.
int g_liveChannels = 0;
int g_destroyedChannels = 0;

#if defined(_MSC_VER) && !defined(__clang__)
extern "C" long _InterlockedExchangeAdd(long volatile* target, long value);
#  pragma intrinsic(_InterlockedExchangeAdd)
void AddTo(int& counter, int delta) { _InterlockedExchangeAdd(reinterpret_cast<long volatile*>(&counter), delta); }
int Load(const int& counter) { return _InterlockedExchangeAdd(reinterpret_cast<long volatile*>(const_cast<int*>(&counter)), 0); }
#else
void AddTo(int& counter, int delta) { __atomic_fetch_add(&counter, delta, __ATOMIC_RELAXED); }
int Load(const int& counter) { return __atomic_load_n(&counter, __ATOMIC_RELAXED); }
#endif

void CopyName(char* target, size_t capacity, const char* source) {
    size_t i = 0;
    if (source != nullptr) {
        for (; i + 1 < capacity && source[i] != '\0'; ++i) {
            target[i] = source[i];
        }
    }
    for (; i < capacity; ++i) {
        target[i] = '\0';
    }
}

}  // namespace

ChannelType::ChannelType() {
    unsigned char* bytes = reinterpret_cast<unsigned char*>(this);
    for (size_t offset = 0; offset < sizeof(ChannelType); ++offset) {
        bytes[offset] = VelkorRecordPattern(offset);
    }
}

DllInterface::DllInterface() = default;
DllInterface::DllInterface(const DllInterface&) = default;
DllInterface& DllInterface::operator=(const DllInterface&) = default;
DllInterface::~DllInterface() = default;

// The constructors begin the state's lifetime in the engine's bytes; everything else reaches it
// through KroChannelState::Of.
Kro_Channel::Kro_Channel() : DllInterface() {
    KroChannelState* state = new (EngineState) KroChannelState;
    CopyName(state->ChannelName, sizeof state->ChannelName, "");
    state->ChildCreationCount = 0;
    state->TimeStamp = 0;
    AddTo(g_liveChannels, 1);
}

Kro_Channel::Kro_Channel(const Kro_Channel& other) : DllInterface(other) {
    new (EngineState) KroChannelState(KroChannelState::Of(other));
    AddTo(g_liveChannels, 1);
}

Kro_Channel& Kro_Channel::operator=(const Kro_Channel& other) {
    DllInterface::operator=(other);
    KroChannelState::Of(*this) = KroChannelState::Of(other);
    return *this;
}

Kro_Channel::~Kro_Channel() {
    AddTo(g_liveChannels, -1);
    AddTo(g_destroyedChannels, 1);
}

void Kro_Channel::CallChannel() {}
void Kro_Channel::OneTimeInitialize() {}
void Kro_Channel::DoEvent(int, KroDword) {}
ChannelType Kro_Channel::GetChannelType() { return ChannelType(); }
bool Kro_Channel::SaveChannel(KroFileSaver&) { return false; }
bool Kro_Channel::LoadChannel(KroFileLoader&, Kro_ChannelGroup*) { return false; }
void Kro_Channel::SetChannelInterfaceType(int) {}
Kro_Channel* Kro_Channel::GetChannelFromChannel(Kro_Channel*, ChildInfo*) { return nullptr; }
KroDword Kro_Channel::GetTimeStamp() { return KroChannelState::Of(*this).TimeStamp; }
void Kro_Channel::SetTimeStamp() { ++KroChannelState::Of(*this).TimeStamp; }
void Kro_Channel::DoDependencyInit(Kro_List*) {}
void Kro_Channel::CheckIndexNrRemoval(int) {}
Kro_Channel* Kro_Channel::GetInternalChild(int) { return nullptr; }
void Kro_Channel::CheckPublicChannelInstanceRemoval(Kro_Channel*, int) {}
void Kro_Channel::AddMetaData(KroFileSaver&) {}
void Kro_Channel::SetChannelGroup(Kro_ChannelGroup*) {}
ChannelFeedback* Kro_Channel::GetFeedbackClass() { return nullptr; }
void Kro_Channel::SetContextRenderCountName(char*) {}
ContextRenderCount* Kro_Channel::GetContextRenderCountName() { return nullptr; }

void Kro_Channel::SetChannelName(const char* name) {
    KroChannelState& state = KroChannelState::Of(*this);
    CopyName(state.ChannelName, sizeof state.ChannelName, name);
}
void Kro_Channel::SetChildCreationCount(int count) { KroChannelState::Of(*this).ChildCreationCount = count; }

extern "C" int VelkorLiveChannels() { return Load(g_liveChannels); }
extern "C" int VelkorDestroyedChannels() { return Load(g_destroyedChannels); }
