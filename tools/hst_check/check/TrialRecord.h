// What the trial's own process (hst_check --trial-child) tells the check over its pipe: one record
// a line, fields split by tabs, each field escaped so that no tab or line end of a text ends it.
//   call     the entry or slot the child is about to call ("load", "GetType", "GetTick", ...)
//   finding  a finding, as the check reports it
//   crash    the exception the child's unhandled-exception filter caught, and where
//   end      the trial ran to its end, with its result
// Whatever the child says last before it dies or stops answering tells where it was.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CheckPlatform.h"
#include "Findings.h"

namespace hst::check {

// Which image an address lies in, as the child tells them apart by their loaded handles.
enum class CodeOwner { kModule, kEngineLibrary, kOther, kNone };

struct Crash {
    uint32_t code = 0;     // the exception code (0xC000001D: an invalid instruction)
    uint32_t address = 0;  // where it was raised
    uint32_t base = 0;     // the load address of the image holding it; 0 for none
    CodeOwner owner = CodeOwner::kNone;
    std::string file;      // that image's path; empty for none
};

struct TrialRecord {
    enum class Kind { kCall, kFinding, kCrash, kEnd };
    Kind kind = Kind::kCall;
    std::string call;            // kCall
    Finding finding{Tag::kOk, "", ""};  // kFinding
    Crash crash;                 // kCrash
    TrialResult result = TrialResult::kPassed;  // kEnd
};

TrialRecord CallRecord(std::string_view call);
TrialRecord FindingRecord(const Finding& finding);
TrialRecord CrashRecord(const Crash& crash);
TrialRecord EndRecord(TrialResult result);

// The record's line, with its '\n'.
std::string EncodeRecord(const TrialRecord& record);
// The record of one line (without its '\n'), or nothing when the line is none.
std::optional<TrialRecord> DecodeRecord(std::string_view line);

// Splits the bytes read from the pipe, in pieces of any size, into whole lines.
class LineSplitter {
public:
    // The lines that 'bytes' completes.
    std::vector<std::string> Feed(std::string_view bytes);

private:
    std::string partial_;
};


}  // namespace hst::check
