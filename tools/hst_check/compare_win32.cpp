// The side-by-side comparison on Windows: each module runs the same plan of sessions in a session
// child of its own (the two modules have the same file name, so they never share a process), the
// records come back over a pipe, and every result and field is compared bit for bit. The first
// difference of each kind is shrunk to the shortest plan that still shows it.
#include "CompareSession.h"
#include "EngineCheck.h"
#include "HostProgram.h"

extern "C" {
// These structures stand in for the Win32 ones and are passed to the system as raw memory, so the
// order and width of the fields must stay exactly as the system lays them out.
struct HstSecurityAttributes {
    unsigned long length;
    void* descriptor;
    int inherit;
};
struct HstStartupInfo {
    unsigned long size;
    char* reserved;
    char* desktop;
    char* title;
    unsigned long x, y, width, height, columns, rows, fill, flags;
    unsigned short show, reserved2Size;
    unsigned char* reserved2;
    void* input;
    void* output;
    void* error;
};
// CreateProcessA fills this with two open handles that belong to the caller; RunChild closes both
// once it has the exit code.
struct HstProcessInformation {
    void* process;
    void* thread;
    unsigned long processId;
    unsigned long threadId;
};
__declspec(dllimport) int __stdcall CreatePipe(void** read, void** write, HstSecurityAttributes* attributes,
                                               unsigned long size);
__declspec(dllimport) int __stdcall SetHandleInformation(void* handle, unsigned long mask, unsigned long flags);
__declspec(dllimport) int __stdcall CreateProcessA(const char* application, char* commandLine, void* process,
                                                   void* thread, int inherit, unsigned long flags, void* environment,
                                                   const char* folder, HstStartupInfo* startup,
                                                   HstProcessInformation* information);
// The call fails once the write end is closed everywhere and the pipe is empty, which is how
// RunChild learns that no more records will come.
__declspec(dllimport) int __stdcall PeekNamedPipe(void* pipe, void* buffer, unsigned long size, unsigned long* read,
                                                  unsigned long* available, unsigned long* left);
__declspec(dllimport) int __stdcall ReadFile(void* file, void* buffer, unsigned long size, unsigned long* read,
                                             void* overlapped);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* buffer, unsigned long size,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) unsigned long __stdcall WaitForSingleObject(void* handle, unsigned long milliseconds);
__declspec(dllimport) int __stdcall GetExitCodeProcess(void* process, unsigned long* code);
__declspec(dllimport) int __stdcall TerminateProcess(void* process, unsigned code);
__declspec(dllimport) int __stdcall CloseHandle(void* handle);
__declspec(dllimport) unsigned long __stdcall GetModuleFileNameA(void* module, char* name, unsigned long size);
// The count wraps to 0 at 2^32 milliseconds, so elapsed time has to be taken as an unsigned
// difference.
__declspec(dllimport) unsigned long __stdcall GetTickCount(void);
}

// A named namespace, not an anonymous one: see HostProgram.h.
namespace hst_compare {

constexpr unsigned long kHandleInherit = 0x1;
constexpr unsigned long kUseStdHandles = 0x100;
// A hang: a child that sends nothing for this long. Its start (Windows process, module load) gets
// longer; after that every step takes microseconds, so seconds of silence are no slow machine.
constexpr unsigned long kStartLimitMs = 30000;
constexpr unsigned long kStepLimitMs = 5000;
// One record for each step and one more for deleting the timers left at the end; the record whose
// step equals the session's count is that last one.
constexpr int kRecordsPerSession = kMaxSteps + 1;
constexpr int kMaxKinds = 16;
// The first child counts as restart 0, so one plan gets at most 101 children.
constexpr int kMaxRestarts = 100;  // a tenth of a second each
// Each round runs a whole batch of candidates on both modules, so this bounds the time spent on
// one difference.
constexpr int kMaxShrinkRounds = 60;
constexpr size_t kTextSize = 1024;
constexpr size_t kPathSize = 1024;
constexpr double kTickWrap = 4294967296.0;  // 2^32: the tick count's period in milliseconds

// How a session ended on one module. The one-byte type lets MakeRun set the whole array with
// memset, and kNotRun is what a session keeps when no child got as far as it.
enum Ending : uint8_t { kNotRun, kComplete, kEndCrashed, kEndHung, kEndExited, kEndNotLoaded };

// One module's records for a plan.
struct Run {
    StepRecord* records;  // kRecordsPerSession per session
    // Number of records held for each session, counted from step 0; slots from there on are
    // uninitialised.
    int* got;
    // One Ending for each session.
    uint8_t* ending;
    // Each child that starts overwrites this, so it holds the status of the latest one.
    unsigned long exitCode;
};

// Makes room for every session at the full kRecordsPerSession, whatever its real length. The
// records are left uninitialised: got starts at 0, and RecordOf hands out nothing beyond it.
bool MakeRun(Run* run, int sessions) {
    run->records = static_cast<StepRecord*>(malloc(sizeof(StepRecord) * kRecordsPerSession * sessions));
    run->got = static_cast<int*>(malloc(sizeof(int) * sessions));
    run->ending = static_cast<uint8_t*>(malloc(static_cast<size_t>(sessions)));
    if (run->records == nullptr || run->got == nullptr || run->ending == nullptr) {
        return false;
    }
    memset(run->got, 0, sizeof(int) * sessions);
    memset(run->ending, kNotRun, static_cast<size_t>(sessions));
    run->exitCode = 0;
    return true;
}

void FreeRun(Run* run) {
    free(run->records);
    free(run->got);
    free(run->ending);
}

// Null means the child did not send that record, because it crashed, hung or ended before. Session
// 2, step 3 lies at index 2 * kRecordsPerSession + 3.
const StepRecord* RecordOf(const Run& run, int session, int step) {
    return step < run.got[session] ? &run.records[session * kRecordsPerSession + step] : nullptr;
}

// Takes one record from the child; 'next' becomes the session in progress.
void Take(Run* run, const Session* plan, const StepRecord& record, int first, int count, int* next) {
    // The child numbers its sessions from 0 within the part of the plan it was sent: with first =
    // 5, its session 2 is session 7 of the plan.
    const int session = first + static_cast<int>(record.session);
    // The numbers come from another process and are about to become array indexes; a record out of
    // range is dropped and leaves 'next' as it was.
    if (session >= count || record.step >= kRecordsPerSession) {
        return;
    }
    *next = session;
    // No step ran, so nothing is stored and got stays 0; RunAll looks for this ending to give up
    // on the module.
    if (record.outcome == kNotLoaded) {
        run->ending[session] = kEndNotLoaded;
        return;
    }
    run->records[session * kRecordsPerSession + record.step] = record;
    run->got[session] = record.step + 1;
    // After a crash 'next' stays on this session, so RunChild reports it as the one that stopped
    // and RunAll goes on behind it.
    if (record.outcome == kCrashed) {
        run->ending[session] = kEndCrashed;
    } else if (record.step == plan[session].count) {
        // The end record has arrived. 'next' moves to the following session, so if the child dies
        // after this, that session is charged and not this one.
        run->ending[session] = kComplete;
        *next = session + 1;
    }
}

// Runs plan[first..count) in one child; returns the session it stopped in early, or -1.
int RunChild(const char* module, const char* engine, const Session* plan, int first, int count, Run* run) {
    char self[kPathSize];
    static char command[3 * kPathSize + 64];  // static: the frame stays under a page
    // The 64 spare bytes hold the option, the six quotes, the spaces and the final zero that
    // sprintf adds to the three strings.
    if (GetModuleFileNameA(nullptr, self, kPathSize) == 0 ||
        strlen(module) + strlen(engine) + strlen(self) + 64 > sizeof command) {
        // Nothing has run here: the ending of 'first' stays kNotRun, CompareSession reports the
        // session as not run, and RunAll tries the next one in a new child. The other early
        // returns below work the same way.
        return first;
    }
    sprintf(command, "\"%s\" --session-child \"%s\" \"%s\"", self, module, engine);
    // The last field makes the pipe handles inheritable. It applies to both ends of a pipe, though
    // the child needs just one end of each.
    HstSecurityAttributes inheritable = {sizeof(HstSecurityAttributes), nullptr, 1};
    void* childInput = nullptr;
    void* planPipe = nullptr;
    void* recordPipe = nullptr;
    void* childOutput = nullptr;
    if (CreatePipe(&childInput, &planPipe, &inheritable, 1 << 16) == 0) {
        return first;
    }
    if (CreatePipe(&recordPipe, &childOutput, &inheritable, 1 << 16) == 0) {
        CloseHandle(childInput);
        CloseHandle(planPipe);
        return first;
    }
    // Takes inheritance back from the two ends this process keeps. A child that inherited the
    // write end of its own plan pipe would hold it open and could not see the end of its input.
    SetHandleInformation(planPipe, kHandleInherit, 0);
    SetHandleInformation(recordPipe, kHandleInherit, 0);
    HstStartupInfo startup = {};
    startup.size = sizeof startup;
    startup.flags = kUseStdHandles;
    startup.input = childInput;
    startup.output = childOutput;
    startup.error = childOutput;
    HstProcessInformation child = {};
    // The fifth argument turns handle inheritance on; without it the pipe handles in 'startup'
    // would mean nothing in the child.
    const bool started = CreateProcessA(nullptr, command, nullptr, nullptr, 1, 0, nullptr, nullptr, &startup, &child) != 0;
    // The child has its own copies now. If this process kept childOutput open, the pipe would not
    // count as closed when the child ends, and the loop below would take a finished child for a
    // silent one.
    CloseHandle(childInput);
    CloseHandle(childOutput);
    if (!started) {
        CloseHandle(planPipe);
        CloseHandle(recordPipe);
        return first;
    }
    // The plan goes over as a 32-bit session count followed by the Session structures as they lie
    // in memory. The child is started from this same executable, so both sides agree on the
    // layout.
    const uint32_t sessions = static_cast<uint32_t>(count - first);
    unsigned long written = 0;
    bool sent = WriteFile(planPipe, &sessions, sizeof sessions, &written, nullptr) != 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(plan + first);
    size_t left = sizeof(Session) * sessions;
    // A write may take less than it was given, so the rest is sent again from where it stopped. If
    // sending fails, the code still goes on to the records, which show how far the child came.
    while (sent && left > 0) {
        sent = WriteFile(planPipe, bytes, static_cast<unsigned long>(left), &written, nullptr) != 0 && written > 0;
        bytes += written;
        left -= written;
    }
    // Closing the write end gives the child the end of its input.
    CloseHandle(planPipe);

    // Records as they come, with the time limit: the pipe is polled, so a hung child is seen.
    StepRecord record;
    // Bytes of 'record' received so far. A pipe is a stream without record borders, so one record
    // can arrive in several pieces.
    size_t filled = 0;
    int next = first;
    bool hung = false;
    unsigned long heard = GetTickCount();
    unsigned long limit = kStartLimitMs;
    for (;;) {
        unsigned long available = 0;
        if (PeekNamedPipe(recordPipe, nullptr, 0, nullptr, &available, nullptr) == 0) {
            break;  // the child has gone and everything it wrote is read
        }
        if (available == 0) {
            // The unsigned difference stays right when the tick count wraps: heard at 0xFFFFFFF0
            // and now at 0x10 gives 32 ms.
            if (GetTickCount() - heard > limit) {
                hung = true;
                TerminateProcess(child.process, 1);
                break;
            }
            // Serves as a sleep of one millisecond that ends early when the child does. The loop
            // goes on instead of stopping, because the child's last records may still lie in the
            // pipe.
            WaitForSingleObject(child.process, 1);
            continue;
        }
        unsigned long got = 0;
        // Asks for no more than is there, so that ReadFile does not block and defeat the time
        // limit, and for no more than the record lacks, so that the next record starts at the
        // front of the buffer.
        const size_t want = sizeof record - filled;
        if (ReadFile(recordPipe, reinterpret_cast<unsigned char*>(&record) + filled,
                     static_cast<unsigned long>(want < available ? want : available), &got, nullptr) == 0) {
            break;
        }
        filled += got;
        heard = GetTickCount();
        // The first bytes show that the child is up, so from here on the shorter limit holds. It
        // measures silence between arrivals, not the length of a session or of the run.
        limit = kStepLimitMs;
        if (filled == sizeof record) {
            Take(run, plan, record, first, count, &next);
            filled = 0;
        }
    }
    // The pipe can close a moment before the process is gone; asked too early, GetExitCodeProcess
    // would give the code for a process still running.
    WaitForSingleObject(child.process, 5000);
    GetExitCodeProcess(child.process, &run->exitCode);
    CloseHandle(child.process);
    CloseHandle(child.thread);
    CloseHandle(recordPipe);
    // 'next' reaches count only through the end record of the last session, so the plan is
    // complete whatever exit status the child had.
    if (next >= count) {
        return -1;
    }
    // A crash has been noted by Take already and must not be overwritten. What remains is a child
    // that fell silent or one that ended without a record to say why.
    if (run->ending[next] == kNotRun) {
        run->ending[next] = hung ? kEndHung : kEndExited;
    }
    return next;
}

// The whole plan on one module; after a crash or a hang, the sessions after it in new children.
void RunAll(const char* module, const char* engine, const Session* plan, int count, Run* run) {
    // The session that stopped a child is not tried again; its records up to that point stay and
    // the next child starts with the one after it. If session 3 of 10 crashes, the second child
    // gets 4 to 9.
    int from = 0;
    for (int restarts = 0; from < count && restarts <= kMaxRestarts; ++restarts) {
        const int stopped = RunChild(module, engine, plan, from, count, run);
        // A module that does not load would fail in every further child too, so there is no point
        // in restarting.
        if (stopped < 0 || run->ending[stopped] == kEndNotLoaded) {
            return;
        }
        from = stopped + 1;
    }
}

// Copies the bytes out, because a byte array need not be aligned for a double and may not be read
// through a double pointer.
double DoubleAt(const uint8_t* bytes) {
    double value;
    memcpy(&value, bytes, sizeof value);
    return value;
}

bool SameDouble(double a, double b) {
    if (a != a && b != b) {
        return true;  // NaN equals NaN, whatever its payload
    }
    // Comparing bytes is stricter than ==: 0.0 and -0.0 count as different here.
    return memcmp(&a, &b, sizeof a) == 0;
}

// A NaN comes back as NaN, since its comparison with 0 is false; the finiteness tests below rely
// on that.
double Magnitude(double value) { return value < 0 ? -value : value; }

// The larger magnitude of the two, leaving out what is not finite: a NaN or infinite field sets
// no scale for rounding.
double LargerFinite(double a, double b) {
    const double x = Magnitude(a);
    const double y = Magnitude(b);
    // One comparison sorts out infinity and NaN alike, as both fail "not above the largest
    // double".
    const bool xFinite = x <= 1.7976931348623157e308;
    const bool yFinite = y <= 1.7976931348623157e308;
    if (!xFinite) {
        // With neither value finite the scale is 0, which allows no rounding at all. Examples: NaN
        // and 5 give 5, 3 and infinity give 3.
        return yFinite ? y : 0.0;
    }
    return !yFinite || x > y ? x : y;
}

// How far apart rounding alone can put two results of one step at 24-bit precision, computed with
// the x87 unit by the other module (at the default control word the difference is modelled exactly,
// in CompareSession):
// - at 24-bit precision, every operation is rounded to 24 bits, also the difference of two large
//   readings and the sum in an accumulator: up to 2^-23 of the largest of them, in counts, and
//   2^-20 of the result itself (with margin).
struct Rounding {
    // When false, Close accepts nothing but equal values, and the other members do not matter.
    bool possible;     // the step computes with doubles where the x87 unit rounds otherwise
    // The allowed error as an absolute number of counts, not a ratio: a largest reading of 8388608
    // allows 1.
    double counts;     // in counts
    double frequency;  // the timer's, to turn counts into seconds
    bool precision24;
};

// Tells whether rounding can explain two values. The order matters: equal values pass first, then
// the cases with NaN and infinity are settled, so that the subtraction at the end sees finite
// numbers.
bool Close(double a, double b, const Rounding& rounding) {
    if (SameDouble(a, b)) {
        return true;
    }
    const double largest = 1.7976931348623157e308;
    const double infinity = 1.0 / 0.0;
    const bool aFinite = Magnitude(a) <= largest;
    const bool bFinite = Magnitude(b) <= largest;
    if (!rounding.possible) {
        return false;
    }
    if (!aFinite && !bFinite && rounding.frequency == 0.0 && rounding.counts > 0.0) {
        return true;  // counts within rounding, divided by a Frequency of 0: 0/0 against x/0
    }
    // Two NaNs have passed as equal above, so here one side is NaN and the other a number, which
    // rounding does not produce.
    if (a != a || b != b) {
        return false;
    }
    const double x = Magnitude(a);
    const double y = Magnitude(b);
    if (x == infinity || y == infinity) {
        // At 24-bit precision the largest doubles round up to infinity.
        const double finite = x == infinity ? y : x;
        return rounding.precision24 && finite != infinity && finite >= largest * (1.0 - 1.0 / 8388608.0);
    }
    // The same test serves fields held in counts and results held in seconds, so both allowances
    // are added. With counts = 2 and frequency = 1000 the limit is 2 + 0.002 = 2.002, and 24-bit
    // precision adds 2^-20 of the larger value.
    double allowed = rounding.counts;
    if (rounding.frequency > 0.0 && rounding.frequency < infinity) {
        allowed += rounding.counts / rounding.frequency;
    }
    if (rounding.precision24) {
        allowed += (x > y ? x : y) * (1.0 / 1048576.0);
    }
    return Magnitude(a - b) <= allowed;
}

// The explanation CompareSession found for a difference. Kinds with a known one are printed as
// notes and leave the verdict alone; a kUnknown one makes it "different".
enum Known { kUnknown, kKnownWrap, kKnownX87 };

// The outcome for one session, up to its first difference. With 'found' and 'notRun' both false
// the two modules agreed to the end.
struct Difference {
    bool found;
    bool notRun;  // a session a child did not reach
    // Index from 0; it equals the session's count when the trouble came while the leftover timers
    // were deleted, and is -1 when nothing was found.
    int step;
    int known;
    // Steps that agreed before the difference or the end; clock steps and skipped steps are not
    // counted.
    int calls;
    // Compared as a whole string, both to group sessions in the report and to decide in Shrink
    // whether a shorter plan still shows the same thing.
    char kind[128];
    char detail[512];
};

const char* ModuleName(bool ours) { return ours ? "this module" : "the other module"; }

void AppendDouble(char* text, size_t size, double value) { FormatDouble(value, text, size); }

// Anything but a double is reduced to whether its first byte is zero, the same test CompareSession
// uses, so the text and the comparison agree.
void AppendResult(char* text, size_t size, ResultType type, const uint8_t* result) {
    if (type == kDoubleResult) {
        AppendDouble(text, size, DoubleAt(result));
    } else if (type == kBoolResult) {
        AppendText(text, size, result[0] != 0 ? "true" : "false");
    } else {
        AppendText(text, size, result[0] != 0 ? "a timer" : "null");
    }
}

// The reading a step makes, on the state before it, when it takes 'counts' and moves LastCount to
// 'reading': true when the record shows exactly that, result and fields.
bool ShowsCounts(const Step& step, const uint8_t* before, double counts, double reading, const StepRecord& record) {
    // The timer's state is read by offset: LastCount at 0x00, the counts gathered for
    // GetIfTimeHasPassed at 0x08, those for GetTime at 0x10, the fast-timer flag at 0x18 and the
    // frequency at 0x20.
    double passed = DoubleAt(before + 0x08);
    double time = DoubleAt(before + 0x10);
    const bool fast = before[0x18] != 0;
    const double frequency = DoubleAt(before + 0x20);
    double result = 0.0;
    bool answer = false;
    switch (step.slot) {
    case kSlotGetGoodTick: result = counts; break;
    case kSlotGetTick: result = counts / frequency; break;
    case kSlotGetTime:
        time += counts;
        // In fast-timer mode the sum is returned as it is; otherwise it is turned into seconds.
        result = fast ? time : time / frequency;
        break;
    // The quotient must exceed the interval, not just reach it, and the sum then restarts at 0
    // without carrying the rest over. At frequency 1000 with 900 counts gathered and an interval
    // of 1.0, 200 more give 1.1: true, sum 0. 100 more give exactly 1.0: false, sum 1000.
    case kSlotGetIfTimeHasPassed:
        passed += counts;
        if (passed / frequency > step.argument) {
            passed = 0.0;
            answer = true;
        }
        break;
    default: return false;
    }
    // The result alone is not enough: LastCount and both sums must fit as well, or a wrong state
    // behind a plausible result would be explained away.
    const uint8_t* after = record.timers[step.target].bytes;
    const bool sameResult = step.slot == kSlotGetIfTimeHasPassed ? (record.result[0] != 0) == answer
                                                                 : SameDouble(DoubleAt(record.result), result);
    return sameResult && SameDouble(DoubleAt(after + 0x00), reading) && SameDouble(DoubleAt(after + 0x08), passed) &&
           SameDouble(DoubleAt(after + 0x10), time);
}

// Compares one session's records from both modules. 'defaultFirst' is, for a 24-bit session, the
// step of the first difference not known to be harmless in the same session under the default
// control word (-1: none): an answer flipped at 24-bit precision only is rounding.
Difference CompareSession(const Session& session, int index, const Run& ours, const Run& theirs, int defaultFirst) {
    Difference difference = {};
    difference.step = -1;
    // Without records from both sides there is nothing to compare, and the missing session must
    // not pass for a difference.
    if (ours.ending[index] == kNotRun || theirs.ending[index] == kNotRun) {
        difference.notRun = true;
        return difference;
    }
    // The scripted clock is replayed here from the plan, so the readings the step was given are
    // known when a difference has to be explained.
    ClockState clock;
    StartClock(session.start, &clock);
    // The round with i equal to count is the end of the session: 'step' is null there, and only
    // crashes, early ends and damage are checked.
    for (int i = 0; i <= session.count; ++i) {
        const Step* step = i < session.count ? &session.steps[i] : nullptr;
        const char* operation = step != nullptr ? StepOperation(*step) : "deleting the timers left at the end";
        const StepRecord* mine = RecordOf(ours, index, i);
        const StepRecord* other = RecordOf(theirs, index, i);
        char what[kTextSize] = "";
        if (step != nullptr) {
            // Describing a step moves the clock it is given, so this works on a copy; the real
            // clock must move once per step, further down.
            ClockState before = clock;
            DescribeStep(*step, &before, what, sizeof what);
        } else {
            AppendText(what, sizeof what, "the end of the session");
        }
        // A missing record counts like a crash. As the steps are taken in order, the first one
        // missing is the step in which the child ended.
        const bool mineEnded = mine == nullptr || mine->outcome == kCrashed;
        const bool otherEnded = other == nullptr || other->outcome == kCrashed;
        if (mineEnded || otherEnded) {
            difference.found = true;
            difference.step = i;
            // Both modules can end at the same step; the kind then names both, this module first,
            // joined by a semicolon.
            for (int side = 0; side < 2; ++side) {
                const bool oursSide = side == 0;
                const StepRecord* record = oursSide ? mine : other;
                const Run& run = oursSide ? ours : theirs;
                if (!(oursSide ? mineEnded : otherEnded)) {
                    continue;
                }
                char part[256];
                // Only a crash leaves a record, with the exception code in it. For a hang or a
                // plain exit the record is missing and the session's ending tells which it was.
                if (record != nullptr) {
                    sprintf(part, "%s crashes in %s (exception 0x%08lX)", ModuleName(oursSide), operation,
                            static_cast<unsigned long>(record->code));
                } else if (run.ending[index] == kEndHung) {
                    sprintf(part, "%s hangs in %s", ModuleName(oursSide), operation);
                } else {
                    sprintf(part, "%s's process ends (status 0x%08lX) in %s", ModuleName(oursSide),
                            static_cast<unsigned long>(run.exitCode), operation);
                }
                if (difference.kind[0] != '\0') {
                    AppendText(difference.kind, sizeof difference.kind, "; ");
                }
                AppendText(difference.kind, sizeof difference.kind, part);
            }
            AppendText(difference.detail, sizeof difference.detail, what);
            AppendText(difference.detail, sizeof difference.detail, ": ");
            AppendText(difference.detail, sizeof difference.detail, difference.kind);
            return difference;
        }
        // Looked at before any value, so that damage gives the kind its name even when results or
        // fields differ in the same step.
        for (int side = 0; side < 2; ++side) {
            const StepRecord* record = side == 0 ? mine : other;
            if (record->outcome == kHeapDamaged || record->outcome == kStorageOverrun) {
                difference.found = true;
                difference.step = i;
                sprintf(difference.kind, "%s %s in %s", ModuleName(side == 0),
                        record->outcome == kHeapDamaged ? "damages the heap" : "writes past the class's 88 bytes",
                        operation);
                sprintf(difference.detail, "%s: %s", what, difference.kind);
                return difference;
            }
        }
        if (step == nullptr) {
            break;
        }
        // Keeps the clock as the step saw it; the rounding scale and both explanations below need
        // those readings, not the ones after the step.
        const ClockState before = clock;
        DescribeStep(*step, &clock, what, 0);  // moves the clock on; the text is not needed again
        // A step skipped by one module alone is a difference in itself, and there is no result on
        // the other side to compare it with.
        if ((mine->outcome == kSkipped) != (other->outcome == kSkipped)) {
            difference.found = true;
            difference.step = i;
            sprintf(difference.kind, "%s: runs in %s only", operation, ModuleName(mine->outcome != kSkipped));
            sprintf(difference.detail, "%s: %s", what, difference.kind);
            return difference;
        }
        if (mine->outcome == kSkipped) {
            continue;
        }

        // Every item, bit for bit; the first one names the kind.
        char first[96] = "";
        // 'items' gathers every differing value for the detail, while 'first' keeps the name of
        // the first one for the kind. More values that differ in the same step therefore do not
        // make a new kind.
        char items[kTextSize] = "";
        // Stays true only while each differing double lies within rounding; a single one beyond it
        // rules that explanation out.
        bool allClose = true;
        // The reading's rounding: only a high-resolution reading can go beyond 2^53 counts.
        Rounding rounding = {false, 0.0, 0.0, session.start.precision24 != 0};
        // Readings are where counts are computed; SyncTime multiplies, which only 24 bits round.
        const bool reads = step->kind == kVirtual &&
                           (step->slot == kSlotGetTick || step->slot == kSlotGetGoodTick || step->slot == kSlotGetTime ||
                            step->slot == kSlotGetIfTimeHasPassed);
        const bool multiplies = step->kind == kVirtual && step->slot == kSlotSyncTime;
        {
            // Coming this far means that no earlier step differed, so this module's previous
            // record gives the state before the step for both sides.
            const StepRecord* previous = i > 0 ? RecordOf(ours, index, i - 1) : nullptr;
            double inputs = Magnitude(static_cast<double>(before.counter));
            double sums = 0.0;
            if (previous != nullptr && step->target < kMaxTimers && previous->timers[step->target].live != 0) {
                const uint8_t* state = previous->timers[step->target].bytes;
                if (state[0x18] != 0) {
                    inputs = static_cast<double>(before.tickCount);  // fast-timer mode reads the tick count
                }
                // LastCount belongs in the scale because the counts are a difference of two
                // readings: a tiny difference of two large numbers carries the rounding error of
                // the large ones.
                inputs = LargerFinite(inputs, DoubleAt(state));
                sums = LargerFinite(DoubleAt(state + 0x08), DoubleAt(state + 0x10));
                rounding.frequency = DoubleAt(state + 0x20);
            }
            if (rounding.precision24) {
                // Only where the same session agreed under the default control word.
                if ((reads || multiplies) && (defaultFirst < 0 || defaultFirst > i)) {
                    // With defaultFirst = 4, steps 0 to 3 may be put down to rounding. From step 4
                    // on they may not, as the twin at the default control word already went wrong
                    // there for no known reason.
                    rounding.possible = true;
                    rounding.counts = LargerFinite(inputs, sums) * (1.0 / 8388608.0);  // 2^-23
                }
            }
        }
        // Set by a difference that no rounding can produce: a timer that exists on one side only,
        // a flag, a record byte, or an answer that was not open to rounding.
        bool structural = false;
        bool answerFlipped = false;
        const ResultType type = StepResultType(*step);
        if (type != kNoResult) {
            const bool same = type == kDoubleResult ? SameDouble(DoubleAt(mine->result), DoubleAt(other->result))
                                                    : (mine->result[0] != 0) == (other->result[0] != 0);
            AppendText(items, sizeof items, " = ");
            AppendResult(items, sizeof items, type, mine->result);
            if (!same) {
                AppendText(items, sizeof items, " vs ");
                AppendResult(items, sizeof items, type, other->result);
                AppendText(first, sizeof first, "result");
                if (type == kDoubleResult) {
                    allClose = Close(DoubleAt(mine->result), DoubleAt(other->result), rounding);
                } else {
                    // A quotient within rounding of the interval can be answered either way.
                    answerFlipped = step->kind == kVirtual && step->slot == kSlotGetIfTimeHasPassed &&
                                    rounding.possible;
                    // The two answers are opposite, so there is no distance to measure; the flip
                    // passes as close and the fields decide the rest.
                    allClose = answerFlipped;
                    structural = !answerFlipped;
                }
            }
        }
        // Goes through all the timers, not just the step's target, so that a step which disturbs
        // another timer shows up.
        for (int t = 0; t < kMaxTimers; ++t) {
            const TimerState& a = mine->timers[t];
            const TimerState& b = other->timers[t];
            char name[64];
            if (a.live != b.live) {
                sprintf(name, "whether timer %c exists", 'a' + t);
                if (first[0] == '\0') {
                    AppendText(first, sizeof first, name);
                }
                structural = true;
                // One side has no fields to compare, so the existence alone is reported.
                continue;
            }
            if (a.live == 0) {
                continue;
            }
            for (const FieldPlace& field : kFields) {
                const uint8_t* x = a.bytes + field.offset;
                const uint8_t* y = b.bytes + field.offset;
                // The eight-byte fields are doubles; the others are compared by a single byte.
                const bool same = field.size == 8 ? SameDouble(DoubleAt(x), DoubleAt(y)) : x[0] == y[0];
                if (same) {
                    continue;
                }
                sprintf(name, "%s%s", t == step->target ? "" : "another timer's ", field.name);
                if (first[0] == '\0') {
                    AppendText(first, sizeof first, name);
                }
                char shown[160];
                sprintf(shown, "; %c.%s ", 'a' + t, field.name);
                AppendText(items, sizeof items, shown);
                if (field.size == 8) {
                    AppendDouble(items, sizeof items, DoubleAt(x));
                    AppendText(items, sizeof items, " vs ");
                    AppendDouble(items, sizeof items, DoubleAt(y));
                    // With the answer flipped, one module has reset the sum at 0x08 to 0 and the
                    // other has kept it, so the two may be any distance apart. Only that field of
                    // the target timer is excused.
                    const bool reset = answerFlipped && t == step->target && field.offset == 0x08;
                    allClose = allClose && (reset || Close(DoubleAt(x), DoubleAt(y), rounding));
                } else {
                    sprintf(shown, "%u vs %u", x[0], y[0]);
                    AppendText(items, sizeof items, shown);
                    structural = true;
                }
            }
        }
        // The detail shows just the first byte that differs; the rest of the record would add
        // length but no new kind.
        if (step->kind == kGetType && memcmp(mine->record, other->record, kRecordBytes) != 0) {
            for (size_t b = 0; b < kRecordBytes; ++b) {
                if (mine->record[b] != other->record[b]) {
                    char shown[96];
                    sprintf(shown, "; record byte 0x%02X: 0x%02X vs 0x%02X", static_cast<unsigned>(b), mine->record[b],
                            other->record[b]);
                    AppendText(items, sizeof items, shown);
                    break;
                }
            }
            if (first[0] == '\0') {
                AppendText(first, sizeof first, "the record");
            }
            structural = true;
        }
        if (first[0] == '\0') {
            difference.calls += IsClockStep(*step) ? 0 : 1;
            continue;
        }

        difference.found = true;
        // The comparison ends at the first difference, since the states have parted and later
        // steps would only repeat its effects.
        difference.step = i;
        sprintf(difference.detail, "%s", what);
        AppendText(difference.detail, sizeof difference.detail, items);
        const StepRecord* previous = i > 0 ? RecordOf(ours, index, i - 1) : nullptr;
        const bool reading = step->kind == kVirtual && (step->slot == kSlotGetTick || step->slot == kSlotGetGoodTick ||
                                                        step->slot == kSlotGetTime || step->slot == kSlotGetIfTimeHasPassed);
        if (reading && previous != nullptr && previous->timers[step->target].live != 0 &&
            previous->timers[step->target].bytes[0x18] != 0) {
            const uint8_t* state = previous->timers[step->target].bytes;
            // With LastCount = 4294967290 and a tick count of 10, the plain difference is
            // -4294967280, and adding 2^32 gives 16. The difference is known only if this module's
            // record shows exactly 16 and the other's exactly the negative number, fields
            // included.
            const double ticks = static_cast<double>(before.tickCount);
            const double plain = ticks - DoubleAt(state);
            if (plain < 0.0 && ShowsCounts(*step, state, plain + kTickWrap, ticks, *mine) &&
                ShowsCounts(*step, state, plain, ticks, *other)) {
                difference.known = kKnownWrap;
                // The text leaves out the operation, so wraps met in different methods fall into
                // one kind.
                sprintf(difference.kind, "the mended tick-count wrap");
                return difference;
            }
        }
        // At the default control word the x87 unit takes the counts as the exact difference of the
        // 64-bit reading and LastCount, rounded once; this module rounds the reading first.
        if (!rounding.precision24 && reads && previous != nullptr && previous->timers[step->target].live != 0 &&
            previous->timers[step->target].bytes[0x18] == 0 && !clock.fails) {
            const uint8_t* state = previous->timers[step->target].bytes;
            const double last = DoubleAt(state);
            const double reading = static_cast<double>(before.counter);
            if (last == static_cast<double>(static_cast<int64_t>(last)) && Magnitude(last) < 9.2e18 &&
                static_cast<int64_t>(reading) != before.counter) {
                // Subtracts in 64-bit integers and rounds once at the end. With a counter of
                // 9007199254740993 and LastCount 9007199254740992, 'reading' has already rounded
                // to 9007199254740992: this module gets 0 counts, the exact way gives 1.
                const double exact = static_cast<double>(before.counter - static_cast<int64_t>(last));
                if (ShowsCounts(*step, state, reading - last, reading, *mine) &&
                    ShowsCounts(*step, state, exact, reading, *other)) {
                    difference.known = kKnownX87;
                    sprintf(difference.kind, "x87 rounding");
                    return difference;
                }
            }
        }
        // The tolerance comes last, after the exact explanations. 'possible' is set for 24-bit
        // sessions only, so under the default control word a difference is either matched exactly
        // above or left unknown.
        if (rounding.possible && allClose && !structural) {
            difference.known = kKnownX87;
            sprintf(difference.kind, "x87 rounding");
            return difference;
        }
        // Names the operation and the first item but no values, so the same fault with other
        // readings lands in the same kind.
        sprintf(difference.kind, "%s: %s", operation, first);
        return difference;
    }
    return difference;
}

struct Kind {
    char kind[128];
    int known;
    int sessions;
    int sessions24;  // of them, at 24-bit precision
    // Index of the first session that showed this kind; its plan is the one that gets shrunk.
    int firstSession;  // in the plan
    Difference first;
};

// A batch of sessions on both modules, compared: the first one whose difference is of 'kind'.
int FirstShowing(const char* ours, const char* other, const char* engine, const Session* batch, int count,
                 bool twins, const char* kind, Difference* shown) {
    Run mine;
    Run theirs;
    int found = -1;
    if (!MakeRun(&mine, count) || !MakeRun(&theirs, count)) {
        return -1;
    }
    RunAll(ours, engine, batch, count, &mine);
    RunAll(other, engine, batch, count, &theirs);
    // With twins the batch holds pairs, the default control word at even places and 24-bit
    // precision right after. Only the odd places are judged and the even ones supply defaultFirst,
    // so s runs 1, 3, 5; without twins it runs 0, 1, 2.
    const int stride = twins ? 2 : 1;
    for (int s = stride - 1; s < count && found < 0; s += stride) {
        int defaultFirst = -1;
        if (twins) {
            const Difference base = CompareSession(batch[s - 1], s - 1, mine, theirs, -1);
            defaultFirst = base.found && base.known == kUnknown ? base.step : -1;
        }
        const Difference difference = CompareSession(batch[s], s, mine, theirs, defaultFirst);
        // Another kind of difference does not count, or shrinking could drift away from the one
        // being reported.
        if (difference.found && strcmp(difference.kind, kind) == 0) {
            // Gives the candidate's number, not its place in the batch: s = 5 with twins is
            // candidate 2.
            found = s / stride;
            *shown = difference;
        }
    }
    FreeRun(&mine);
    FreeRun(&theirs);
    return found;
}

// Drops chunks of steps, halving the chunk when no drop keeps the difference.
void Shrink(const char* ours, const char* other, const char* engine, Session* session, Difference* difference,
            const char* kind) {
    // A 24-bit difference is judged against the same steps at the default control word, so each
    // shortened plan needs a shortened twin as well.
    const bool twins = session->start.precision24 != 0;
    // What follows the difference cannot have made it; a crash at the end needs the whole plan.
    if (difference->step < session->count) {
        // A difference at step index 6 keeps 7 steps.
        session->count = difference->step + 1;
    }
    // Room for the worst case: dropping single steps gives up to kMaxSteps candidates, each with a
    // twin.
    Session* batch = static_cast<Session*>(malloc(sizeof(Session) * 2 * kMaxSteps));
    if (batch == nullptr) {
        // Without memory the plan stays as cut above: longer than need be, but still one that
        // shows the difference.
        return;
    }
    int chunk = session->count / 2 > 0 ? session->count / 2 : 1;
    for (int round = 0; round < kMaxShrinkRounds && session->count > 1; ++round) {
        int candidates = 0;
        // Makes one candidate for each chunk left out; the last chunk may be shorter. With 7 steps
        // and chunks of 3, the candidates lack steps 0 to 2, 3 to 5 and 6.
        for (int from = 0; from < session->count; from += chunk) {
            Session& candidate = batch[candidates * (twins ? 2 : 1) + (twins ? 1 : 0)];
            // The starting clock is kept, so the steps left still work from the same initial
            // readings.
            candidate.start = session->start;
            candidate.count = 0;
            for (int i = 0; i < session->count; ++i) {
                if (i < from || i >= from + chunk) {
                    candidate.steps[candidate.count++] = session->steps[i];
                }
            }
            if (twins) {
                batch[candidates * 2] = candidate;
                batch[candidates * 2].start.precision24 = 0;
            }
            ++candidates;
        }
        Difference shown = {};
        const int found = FirstShowing(ours, other, engine, batch, candidates * (twins ? 2 : 1), twins, kind, &shown);
        if (found >= 0) {
            *session = batch[found * (twins ? 2 : 1) + (twins ? 1 : 0)];
            *difference = shown;
            // The difference can come earlier in the shorter plan, so the tail is cut again before
            // the next round.
            if (difference->step < session->count) {
                session->count = difference->step + 1;
            }
            // A chunk as long as the plan would leave an empty candidate, so it is held to half
            // the steps that are left, but at least 1.
            if (chunk > session->count / 2) {
                chunk = session->count / 2 > 0 ? session->count / 2 : 1;
            }
        } else if (chunk == 1) {
            // No single step can be left out any more, so the plan is as short as dropping chunks
            // can make it.
            break;
        } else {
            chunk /= 2;
        }
    }
    free(batch);
}

void PrintSequence(const Session& session, const Difference& difference) {
    static char text[4 * kTextSize];
    text[0] = '\0';
    ClockState clock;
    StartClock(session.start, &clock);
    // Stops short of the step that differs, because the detail appended afterwards begins with
    // that step's own description.
    for (int i = 0; i < session.count && i < difference.step; ++i) {
        DescribeStep(session.steps[i], &clock, text, sizeof text);
        AppendText(text, sizeof text, "; ");
    }
    AppendText(text, sizeof text, difference.detail);
    printf("         shortest: from frequency %lld per second, counter %lld, tick count %lu%s:\n"
           "           %s\n",
           static_cast<long long>(session.start.frequency), static_cast<long long>(session.start.counter),
           static_cast<unsigned long>(session.start.tickCount),
           session.start.precision24 != 0 ? ", at 24-bit precision" : "", text);
}

// Hands the status back, so that a caller can print the verdict and return in one statement.
int SayVerdict(int status, const char* text) {
    printf("verdict: %s\n", text);
    return status;
}

}  // namespace hst_compare

using namespace hst_compare;

// Gives a number of at most six digits, which CompareModules prints so that the run can be
// repeated.
uint64_t FreshSeed() { return GetTickCount() % 1000000u; }

int CompareModules(const char* ourModule, const char* otherModule, const char* engineFolder, uint64_t seed,
                   int sessions) {
    printf("compare  seed %llu, %d sessions, each under the default x87 control word and at 24-bit precision "
           "(--seed %llu repeats it)\n",
           static_cast<unsigned long long>(seed), sessions, static_cast<unsigned long long>(seed));
    // Comes before any child is started: on a clock that is not scripted, the two runs would read
    // different times and nothing could be concluded.
    if (!CheckClockImports(ourModule, "this module") || !CheckClockImports(otherModule, "the other module")) {
        return SayVerdict(1, "cannot tell: a clock cannot be scripted");
    }
    fflush(nullptr);
    // Each session takes two neighbouring places in the plan: session s is at 2s under the default
    // control word and at 2s + 1 at 24-bit precision.
    const int count = 2 * sessions;
    Session* plan = static_cast<Session*>(malloc(sizeof(Session) * count));
    Run ours;
    Run theirs;
    if (plan == nullptr || !MakeRun(&ours, count) || !MakeRun(&theirs, count)) {
        printf("ERROR    compare: not enough memory for %d sessions\n", sessions);
        return SayVerdict(1, "cannot tell: not enough memory");
    }
    for (int s = 0; s < sessions; ++s) {
        MakeSession(seed, static_cast<uint32_t>(s), &plan[2 * s]);
        plan[2 * s + 1] = plan[2 * s];
        // The twins must be alike in everything but this, since the first one decides what may
        // count as rounding in the second.
        plan[2 * s + 1].start.precision24 = 1;
    }
    RunAll(ourModule, engineFolder, plan, count, &ours);
    RunAll(otherModule, engineFolder, plan, count, &theirs);
    for (int side = 0; side < 2; ++side) {
        // Session 0 is enough to look at: a module that does not load fails in the first child,
        // and RunAll then stops.
        if ((side == 0 ? ours : theirs).ending[0] == kEndNotLoaded) {
            printf("ERROR    compare: %s does not load in a session child\n", ModuleName(side == 0));
            return SayVerdict(1, "cannot tell: a module does not load in a session child");
        }
    }

    Kind* kinds = static_cast<Kind*>(malloc(sizeof(Kind) * kMaxKinds));
    int kindCount = 0;
    int compared = 0;
    int notRun = 0;
    long calls = 0;
    for (int s = 0; s < count && kinds != nullptr; ++s) {
        int defaultFirst = -1;
        // True at the odd places of the plan only, so plan[s - 1] exists and is the twin.
        if (plan[s].start.precision24 != 0) {
            const Difference base = CompareSession(plan[s - 1], s - 1, ours, theirs, -1);
            defaultFirst = base.found && base.known == kUnknown ? base.step : -1;
        }
        const Difference difference = CompareSession(plan[s], s, ours, theirs, defaultFirst);
        if (difference.notRun) {
            ++notRun;
            continue;
        }
        ++compared;
        // Sessions that differ add the steps that agreed before their difference.
        calls += difference.calls;
        if (!difference.found) {
            continue;
        }
        int k = 0;
        // Looks for a kind with the same text; k ends up equal to kindCount when there is none
        // yet.
        while (k < kindCount && strcmp(kinds[k].kind, difference.kind) != 0) {
            ++k;
        }
        if (k == kindCount) {
            if (kindCount == kMaxKinds) {
                continue;
            }
            ++kindCount;
            strcpy(kinds[k].kind, difference.kind);
            kinds[k].known = difference.known;
            kinds[k].sessions = 0;
            kinds[k].sessions24 = 0;
            kinds[k].firstSession = s;
            // The first session of a kind stands for all of them: its detail is printed and its
            // plan is shrunk.
            kinds[k].first = difference;
        }
        ++kinds[k].sessions;
        kinds[k].sessions24 += plan[s].start.precision24 != 0 ? 1 : 0;
    }
    int unknown = 0;
    for (int k = 0; k < kindCount; ++k) {
        const Kind& kind = kinds[k];
        const Session& where = plan[kind.firstSession];
        if (kind.known == kKnownWrap) {
            printf("NOTE     compare: the mended tick-count wrap, in %d sessions (%d at 24-bit precision): across the 2^32 wrap this module "
                   "gives the true elapsed milliseconds, the other the plain difference (about -4294967296)\n",
                   kind.sessions, kind.sessions24);
        } else if (kind.known == kKnownX87) {
            printf("NOTE     compare: x87 rounding, in %d sessions (%d at 24-bit precision): the other module computes with the x87 unit, "
                   "this one in IEEE doubles; the results differ only by rounding, at 24-bit precision and on "
                   "counter readings beyond 2^53, which a double cannot hold whole\n",
                   kind.sessions, kind.sessions24);
        } else {
            // Only kinds without a known explanation are counted here, and that count decides the
            // verdict.
            ++unknown;
            printf("DIFFERENT compare: %s, in %d sessions (%d at 24-bit precision)\n", kind.kind, kind.sessions,
                   kind.sessions24);
        }
        // Steps are counted from 0 inside the program and from 1 in the output.
        printf("         first: session %u%s, step %d: %s\n", where.start.number,
               where.start.precision24 != 0 ? " at 24-bit precision" : "", kind.first.step + 1, kind.first.detail);
        static Session shortest;  // static: frames stay under a page, which needs no stack probe
        shortest = where;
        // Shrink changes both the session and the difference, so it works on copies; the plan and
        // the kind keep what was first found.
        Difference shown = kind.first;
        Shrink(ourModule, otherModule, engineFolder, &shortest, &shown, kind.kind);
        PrintSequence(shortest, shown);
        fflush(nullptr);
    }
    if (notRun > 0) {
        printf("WARNING  compare: %d sessions not run after repeated crashes\n", notRun);
    }
    free(kinds);
    free(plan);
    FreeRun(&ours);
    FreeRun(&theirs);
    if (unknown > 0) {
        printf("different: %d kind%s\n", unknown, unknown == 1 ? "" : "s");
        return SayVerdict(1, "different");
    }
    // Without this check, a run in which nothing could be compared would be reported as the same
    // behaviour.
    if (compared == 0) {
        printf("ERROR    compare: no session ran to its end in both modules\n");
        return SayVerdict(1, "cannot tell: no session ran to its end in both modules");
    }
    // Each session ran twice, once under each control word.
    printf("same behaviour on %d sessions, %ld calls\n", (compared + 1) / 2, calls);
    return SayVerdict(0, "same behaviour");
}
