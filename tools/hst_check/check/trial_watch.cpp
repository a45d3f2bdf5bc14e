/*
 * Follows a trial that runs in a process of its own and decides how it went. Take decodes each
 * line, passes findings straight to the report and remembers the latest call, crash and result.
 * Finish weighs that state against how the process ended, and the last call names the place in its
 * messages. Finish belongs after the last Take, since a line taken later cannot change the result
 * already returned.
 */
#include "TrialWatch.h"

#include "EngineCheck.h"
#include "HexText.h"

namespace hst::check {

namespace {

// Exception codes at or above this are the system's failure statuses: a process that ends with
// one was ended by an exception, not by a call of ExitProcess.
constexpr uint32_t kFirstErrorStatus = 0xC0000000u;

std::string Hex8(uint32_t value) { return HexText(value, 8); }
std::string HexShort(uint32_t value) { return HexText(value); }

// Gives an empty string for a code not listed, and Finish then shows the number without a
// description.
std::string ExceptionKind(uint32_t code) {
    switch (code) {
    case 0xC0000005u: return "an access violation";
    case 0xC000001Du: return "an invalid instruction";
    case 0xC0000096u: return "a privileged instruction";
    case 0xC0000094u: return "an integer division by zero";
    case 0xC00000FDu: return "a stack overflow";
    case 0xC0000409u: return "a stack buffer overrun";
    case 0x80000003u: return "a breakpoint";
    case 0xE06D7363u: return "a C++ exception no one caught";
    default: return "";
    }
}

// Accepts both separators; a path with neither comes back whole.
std::string BaseName(std::string_view path) {
    const size_t at = path.find_last_of("\\/");
    return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

// "Kro_Channel::Kro_Channel(void)" as C++ writes it.
std::string Readable(std::string name) {
    constexpr std::string_view kVoid = "(void)";
    const size_t at = name.find(kVoid);
    if (at != std::string::npos) {
        name.replace(at, kVoid.size(), "()");
    }
    return name;
}

}  // namespace

// Names the code at an address by the closest export at or below it: with exports at 0x1000 and
// 0x1400, address 0x1234 gets the first one's name. The name is a best guess, since a function
// that is not exported takes the name of the export before it. Gives nullopt if no export lies
// below or the walk fails.
std::optional<std::string> NearestExportBelow(const pe::Image& image, uint32_t rva) {
    std::optional<std::string> nearest;
    uint32_t nearestRva = 0;
    const pe::Status status = image.ForEachExportAddress([&](const pe::ExportAddress& entry) {
        // A forwarded export leads to another DLL and has no code here. The comparison with
        // nearestRva makes the order of the entries irrelevant, except that the later of two names
        // for one address wins.
        if (!entry.forwarded && entry.rva <= rva && (!nearest || entry.rva >= nearestRva)) {
            nearest = std::string(entry.name);
            nearestRva = entry.rva;
        }
        return true;
    });
    return status == pe::Status::kOk ? nearest : std::nullopt;
}

void TrialWatch::Take(std::string_view line) {
    const std::optional<TrialRecord> record = DecodeRecord(line);
    if (!record) {
        // An unreadable line is counted and dropped, and the trial goes on; Finish reports the
        // count.
        ++unreadable_;
        return;
    }
    switch (record->kind) {
    case TrialRecord::Kind::kCall: call_ = record->call; break;
    case TrialRecord::Kind::kFinding: report_.Add(record->finding); break;
    case TrialRecord::Kind::kCrash: crash_ = record->crash; break;
    case TrialRecord::Kind::kEnd: result_ = record->result; break;
    }
}

std::string TrialWatch::During() const {
    if (call_ == "load") {
        return "while it loads";
    }
    if (call_ == "unload") {
        return "while it unloads";
    }
    return "in " + call_;
}

std::string TrialWatch::CrashText(const Crash& crash) const {
    // The offset in the image stays the same wherever it is loaded: address 0x10001234 in an image
    // at 0x10000000 gives 0x1234.
    const uint32_t rva = crash.address - crash.base;
    const std::string place = BaseName(crash.file) + "+" + HexShort(rva);
    std::string who;
    switch (crash.owner) {
    case CodeOwner::kModule: who = "the module"; break;
    case CodeOwner::kEngineLibrary: who = "the engine's library"; break;
    case CodeOwner::kOther: who = BaseName(crash.file); break;
    case CodeOwner::kNone: who = "the trial"; break;
    }
    std::optional<std::string> function;
    // Exports are looked up only for the module and the engine's library; a crash in another file
    // is placed by file name and offset.
    if (crash.owner == CodeOwner::kModule || crash.owner == CodeOwner::kEngineLibrary) {
        function = namer_(crash.file, rva);
    }
    std::string text = who + " crashes ";
    if (function) {
        text += "in " + Readable(*function);
    } else if (crash.owner == CodeOwner::kNone) {
        text += "at " + Hex8(crash.address) + ", outside every loaded image,";
    } else {
        text += "at " + place;
    }
    const std::string when = call_ == "load"     ? "while the module loads"
                             : call_ == "unload" ? "while the module unloads"
                                                 : "during " + call_;
    return text + " (exception " + Hex8(crash.code) + ") " + when;
}

TrialResult TrialWatch::Finish(const ChildEnd& end) {
    if (unreadable_ > 0) {
        report_.Add({Tag::kNote, "trial", std::to_string(unreadable_) + " line" + (unreadable_ == 1 ? "" : "s") +
                                              " from the trial's process were no records and were left out"});
    }
    // The child's own result stands only if the process did not hang; otherwise the checks below
    // decide.
    if (result_ && !end.hung) {
        return *result_;
    }
    // Without a call record the module was never reached, so this is no failure of the module.
    // Testing it first also means that the messages below have a call to name.
    if (call_.empty()) {
        report_.Add({Tag::kError, "trial", "the trial's process ended (status " + Hex8(end.status) +
                                               ") before it loaded the module: run hst_check again; if it "
                                               "says so again, this system cannot run the trial"});
        return TrialResult::kNotStarted;
    }
    // Comes before the hang and the status because a crash record says more than either: the
    // address, the file and the owner.
    if (crash_) {
        const Crash& crash = *crash_;
        report_.Add({Tag::kError, "trial", CrashText(crash)});
        std::string detail = "at " + Hex8(crash.address);
        // An address outside every image has no file or offset to show.
        if (crash.owner != CodeOwner::kNone) {
            detail += " (" + BaseName(crash.file) + "+" + HexShort(crash.address - crash.base) + ", " + crash.file + ")";
        }
        const std::string kind = ExceptionKind(crash.code);
        report_.Continue(detail + (kind.empty() ? "" : ": " + kind) +
                         "; the module cannot run with this engine folder's libraries");
        return TrialResult::kFailed;
    }
    if (end.hung) {
        report_.Add({Tag::kError, "trial", "the module hangs " + During() + " (no answer in " +
                                               std::to_string(kTrialSilenceLimitSeconds) +
                                               " s): the engine would stop responding"});
        return TrialResult::kFailed;
    }
    // Status 0xC0000005 is reported here as an access violation; status 3 passes on to the last
    // report, as an exit of the module's own making.
    if (end.status >= kFirstErrorStatus) {
        const std::string kind = ExceptionKind(end.status);
        report_.Add({Tag::kError, "trial", "the module's process dies " + During() + " (exception " + Hex8(end.status) +
                                               (kind.empty() ? "" : ", " + kind) +
                                               "): the module cannot run with this engine folder's libraries"});
        return TrialResult::kFailed;
    }
    report_.Add({Tag::kError, "trial", "the module ends the process (status " + std::to_string(end.status) + ") " +
                                           During() + ": the engine would end with it"});
    return TrialResult::kFailed;
}

}  // namespace hst::check
