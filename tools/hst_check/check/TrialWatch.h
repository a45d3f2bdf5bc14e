// The check's side of the trial's process: it relays the findings the child sends, keeps the call
// the child said it was about to make, and when the child dies, hangs or ends without finishing,
// turns that into a finding naming the call, the image the fault lies in and, for the module and
// the engine's library, the nearest export below the faulting address.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "CheckPlatform.h"
#include "Findings.h"
#include "PeImage.h"
#include "TrialRecord.h"

namespace hst::check {

// The trial's process waits this long at most for the child's next record: its calls take
// microseconds and its sleeps 50 ms, so seconds of silence are a hang, not a slow machine.
inline constexpr unsigned kTrialSilenceLimitSeconds = 10;

// How the child's process ended, as the check saw it.
struct ChildEnd {
    bool hung = false;    // it sent nothing within the limit and was ended
    uint32_t status = 0;  // its exit status, when it ended by itself
};

// The decorated name of the export at or nearest below 'rva' whose code is in the image (forwarders
// are not), or nothing when there is none or the table cannot be read.
std::optional<std::string> NearestExportBelow(const pe::Image& image, uint32_t rva);

// The readable name of the function nearest below 'rva' in the image 'file', or nothing.
using ExportNamer = std::function<std::optional<std::string>(const std::string& file, uint32_t rva)>;

class TrialWatch {
public:
    TrialWatch(Report& report, ExportNamer namer) : report_(report), namer_(std::move(namer)) {}

    // One line the child sent.
    void Take(std::string_view line);
    // The trial's result once the child has gone; reports why where the child did not finish.
    TrialResult Finish(const ChildEnd& end);

private:
    std::string During() const;
    std::string CrashText(const Crash& crash) const;

    Report& report_;
    ExportNamer namer_;
    std::string call_;
    std::optional<Crash> crash_;
    std::optional<TrialResult> result_;
    int unreadable_ = 0;
};

}  // namespace hst::check
