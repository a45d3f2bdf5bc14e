// An engine plug-in that has the engine SDK's own Kro_Channel, ChannelType and DllInterface, and
// builds on the timer with HST_USE_ENGINE_HEADERS: the HighSpeedTimer headers add no declaration
// of those classes, the timer derives from the engine's Kro_Channel, and everything links against
// the engine's library and runs.
#include "engine_sdk/Kro_Channel.h"

#define HST_USE_ENGINE_HEADERS
#include "HighSpeedTimerPlugin.h"
#include "Zem_HighSpeedTimer.h"

#include "WinCheck.h"

namespace engine_headers {

class FixedReading : public Zem_HighSpeedTimer {
public:
    double GetGoodTick() override { return 250.0; }
};

}  // namespace engine_headers

int main() {
    // The record in the engine's own field names.
    ChannelType* type = GetType();
    CHECK(type != nullptr && strcmp(type->m_typeName, "HighSpeedTimer") == 0);
    CHECK(type->m_numberA == 0 && type->m_numberB == 1);

    // A channel reached through the engine's Kro_Channel: its slots are the engine's.
    Kro_Channel* channel = InitDLL();
    CHECK(channel != nullptr);
    const DWORD stamp = channel->GetTimeStamp();
    channel->SetTimeStamp();
    CHECK(channel->GetTimeStamp() == stamp + 1);
    Zem_HighSpeedTimer* timer = static_cast<Zem_HighSpeedTimer*>(channel);
    CHECK(timer->GetFreqency() > 0.0);
    timer->SetUseFastTimer(true);
    SleepMilliseconds(20);
    CHECK(timer->GetGoodTick() >= 10.0);  // milliseconds of the tick count
    delete channel;

    // A class of the plug-in's own on the engine's base: its override is what the readers see.
    engine_headers::FixedReading fixed;
    CHECK(fixed.GetTick() == 250.0 / fixed.GetFreqency());
    CHECK(fixed.GetTime() == 250.0 / fixed.GetFreqency());
    return FinishChecks();
}
