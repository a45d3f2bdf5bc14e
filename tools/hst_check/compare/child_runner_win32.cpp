// The runner of session children. Each module has kLanes long-lived children, each taking its
// share of every batch as one plan on its standard input and putting its records, as it makes
// them, in a ring in memory it shares with the runner, and its events on a pipe of their own (the
// module's own standard output is a file and never reaches them), waking the runner through an
// event once a session is over. Both modules'
// children run at once, at most 'jobs' of them busy. Where a child is lies in memory it shares
// with the runner: a call silent past its time limit (set from this module's own time for that
// call) is a hang. A crash, a hang or the module ending the process ends that child only: the
// lane goes on from the next session in a new child. A child ended by something else (killed from
// outside) is no finding: its session runs again in a new child.
#include "ChildRunner.h"

#include "WindowsHeaders.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "ChildEvents.h"
#include "ChildProcess.h"
#include "ChildProgress.h"
#include "CommandLine.h"
#include "Plan.h"
#include "StepText.h"
#include "WideText.h"
#include "Wire.h"

namespace hst::compare {
namespace {

// A hang: a child silent for this long in a call. This module's own calls get a fixed limit; the
// other module's, 100 times the longest this module took for the same call on the real counter,
// and never less than 2 s, which no loaded machine takes for microseconds.
constexpr DWORD kOwnStepLimitMs = 5000;
constexpr DWORD kMinStepLimitMs = 2000;
constexpr DWORD kStepMargin = 100;
// A start (a Windows process, the module's load) takes a second or so under Wine: a load still
// silent after 20 s (or 10 times this module's) never returns.
constexpr DWORD kOwnStartLimitMs = 20000;
constexpr DWORD kStartMargin = 10;
// The child's own work between the module's calls (its warm-up after the load, the process's state
// read at each session's end, records put in a full ring) asks Wine's server many questions, slow on
// a loaded machine: none of it is the module's time, so it has a limit of its own.
constexpr DWORD kOwnWorkLimitMs = 20000;
// A process's end, with the module unloaded or still loaded, is mostly Wine's work (threads ended,
// memory unmapped): never less than this, whatever this module took.
constexpr DWORD kMinEndLimitMs = 10000;
// Hangs at one call are one kind: after this many for one module, the rest of its sessions are
// not run.
constexpr int kHangsOfOneKind = 3;
constexpr int kMaxRestarts = 100;
constexpr DWORD kPipeBytes = 1 << 16;
constexpr DWORD kReadBytes = 1 << 16;
// How often a waiting lane looks at its child's progress and at an interruption.
constexpr DWORD kWatchMs = 20;

DWORD Since(DWORD start) { return GetTickCount() - start; }

using ThreadSlots = std::array<windows::OwnedHandle, kThreadSlots>;
ThreadSlots MakeThreadSlots() {
    ThreadSlots slots;
    for (windows::OwnedHandle& slot : slots) {
        slot = windows::OwnedHandle(CreateMutexW(nullptr, FALSE, nullptr));
    }
    return slots;
}

// A live session child: its process, the pipes it is reached by, the memory that says where it is.
class SessionChild {
public:
    static std::optional<SessionChild> Start(const std::string& commandStart, const ThreadSlots& slots);

    bool SendPlan(std::span<const Session> sessions);
    // Its input closed: it unloads the module and ends.
    void EndInput() { input_.reset(); }
    // It is to end without unloading the module, once its input is closed.
    void SendEndLoaded() {
        const std::array<uint8_t, 4> end = {static_cast<uint8_t>(kEndLoaded), static_cast<uint8_t>(kEndLoaded >> 8),
                                            static_cast<uint8_t>(kEndLoaded >> 16), static_cast<uint8_t>(kEndLoaded >> 24)};
        DWORD written = 0;
        if (input_) {
            WriteFile(input_.get(), end.data(), static_cast<DWORD>(end.size()), &written, nullptr);
        }
    }
    // Waits up to 'ms' for it to say something or end.
    void Wait(DWORD ms) const {
        const std::array<HANDLE, 2> handles = {wake_.get(), process_.Handle()};
        WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, ms);
    }
    // Takes what is waiting; false when nothing was.
    bool Read(RecordReader& records, std::vector<ChildEvent>& events);
    const ChildProgress& Progress() const { return Shared().progress; }
    bool Ended() const { return process_.Ended(); }
    void Stop() const { process_.Stop(); }
    uint32_t Status() const { return process_.ExitStatus().value_or(STILL_ACTIVE); }

private:
    SessionChild(windows::ChildProcess process, windows::SharedMemory progress)
        : process_(std::move(process)), progress_(std::move(progress)) {}
    static bool ReadWaiting(HANDLE pipe, std::vector<uint8_t>& into);
    ChildShared& Shared() const { return *static_cast<ChildShared*>(progress_.View()); }
    // The records the child has put in the ring since the last look; false when there were none.
    bool TakeRing(std::vector<uint8_t>& into);

    windows::ChildProcess process_;
    windows::SharedMemory progress_;
    windows::OwnedHandle input_;
    windows::OwnedHandle events_;
    windows::OwnedHandle wake_;
    std::vector<uint8_t> eventBytes_;
};

// The module's standard output: a file of the child's own, gone when the last handle to it closes.
windows::OwnedHandle CaptureFile() {
    std::wstring folder(MAX_PATH + 1, L'\0');
    folder.resize(GetTempPathW(static_cast<DWORD>(folder.size()), folder.data()));
    std::wstring name(MAX_PATH + 1, L'\0');
    if (folder.empty() || GetTempFileNameW(folder.c_str(), L"hst", 0, name.data()) == 0) {
        return windows::OwnedHandle();
    }
    return windows::OwnedHandle(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                                            FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
}

std::optional<SessionChild> SessionChild::Start(const std::string& commandStart, const ThreadSlots& slots) {
    windows::OwnedHandle capture = CaptureFile();
    std::optional<windows::Pipe> input = windows::MakePipe(kPipeBytes);
    std::optional<windows::Pipe> events = windows::MakePipe(kPipeBytes);
    std::optional<windows::SharedMemory> progress = windows::SharedMemory::Make(kChildSharedBytes);
    windows::OwnedHandle wake(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    // The module's standard error: a file of its own too.
    windows::OwnedHandle errors = CaptureFile();
    if (!capture || !errors || !input || !events || !progress || !wake ||
        !std::ranges::all_of(slots, [](const windows::OwnedHandle& slot) { return static_cast<bool>(slot); })) {
        return std::nullopt;
    }
    std::string command = commandStart + " " + windows::HandleArgument(events->write.get()) + " " +
                          windows::HandleArgument(progress->Mapping()) + " " + windows::HandleArgument(wake.get());
    std::vector<void*> inherited = {events->write.get(), progress->Mapping(), wake.get()};
    for (const windows::OwnedHandle& slot : slots) {
        command += " " + windows::HandleArgument(slot.get());
        inherited.push_back(slot.get());
    }
    std::optional<windows::ChildProcess> process =
        windows::ChildProcess::Start(command, {input->read.get(), capture.get(), errors.get()}, inherited);
    if (!process) {
        return std::nullopt;
    }
    SessionChild child(std::move(*process), std::move(*progress));
    child.input_ = std::move(input->write);
    child.events_ = std::move(events->read);
    child.wake_ = std::move(wake);
    return child;
}

bool SessionChild::SendPlan(std::span<const Session> sessions) {
    const std::vector<uint8_t> message = EncodePlan(sessions);
    std::span<const uint8_t> bytes(message);
    while (!bytes.empty()) {
        DWORD written = 0;
        if (!input_ || !WriteFile(input_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
            written == 0) {
            return false;
        }
        bytes = bytes.subspan(written);
    }
    return true;
}

bool SessionChild::ReadWaiting(HANDLE pipe, std::vector<uint8_t>& into) {
    bool got = false;
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available == 0) {
            return got;
        }
        const size_t had = into.size();
        into.resize(had + std::min(available, kReadBytes));
        DWORD read = 0;
        if (!ReadFile(pipe, into.data() + had, static_cast<DWORD>(into.size() - had), &read, nullptr)) {
            into.resize(had);
            return got;
        }
        into.resize(had + read);
        got = got || read > 0;
    }
}

bool SessionChild::Read(RecordReader& records, std::vector<ChildEvent>& events) {
    // Events first: a session's output is told before its records are written.
    const bool gotEvents = ReadWaiting(events_.get(), eventBytes_);
    size_t used = 0;
    while (eventBytes_.size() - used >= kChildEventBytes) {
        std::optional<ChildEvent> event =
            DecodeChildEvent(std::span<const uint8_t, kChildEventBytes>(eventBytes_.data() + used, kChildEventBytes));
        const size_t trailing = event ? TrailingBytes(event->kind, event->step) : 0;
        if (eventBytes_.size() - used - kChildEventBytes < trailing) {
            break;  // its text is still on the way
        }
        if (event) {
            const auto text = eventBytes_.begin() + static_cast<std::ptrdiff_t>(used + kChildEventBytes);
            event->text.assign(text, text + static_cast<std::ptrdiff_t>(std::min<size_t>(event->step, trailing)));
            events.push_back(std::move(*event));
        }
        used += kChildEventBytes + trailing;
    }
    eventBytes_.erase(eventBytes_.begin(), eventBytes_.begin() + static_cast<std::ptrdiff_t>(used));
    std::vector<uint8_t> bytes;
    const bool gotRecords = TakeRing(bytes);
    records.Feed(bytes);
    return gotEvents || gotRecords;
}

bool SessionChild::TakeRing(std::vector<uint8_t>& into) {
    RecordRing& ring = Shared().ring;
    const uint32_t written = ring.written.load(std::memory_order_acquire);
    uint32_t taken = ring.taken.load(std::memory_order_relaxed);
    if (written == taken) {
        return false;
    }
    while (taken != written) {
        const uint32_t at = taken % kRingBytes;
        const uint32_t count = std::min(written - taken, kRingBytes - at);
        into.insert(into.end(), ring.bytes + at, ring.bytes + at + count);
        taken += count;
    }
    ring.taken.store(taken, std::memory_order_release);
    return true;
}

// The sessions of one plan, from 'first' on, as their records come in.
class PlanSessions {
public:
    PlanSessions(std::span<const Session> sessions, const SessionSink& sink) : sessions_(sessions), sink_(sink) {}

    // A new child takes the sessions from the next on: its records count them from there.
    void NewChild() {
        first_ = next_;
        crashed_ = false;
        current_ = SessionRun{};
    }

    // False when the records end this child's run: a crash, or what is no record of its sessions.
    bool Take(StepRecord&& record);
    // The child ended in the session after the last handed: that session ends so.
    void End(Ending ending, DWORD status) {
        if (!crashed_ && next_ < sessions_.size()) {
            Hand(ending, status);
        }
    }
    // The sessions no child will run.
    void NotRun() {
        current_ = SessionRun{};
        while (next_ < sessions_.size()) {
            Hand(Ending::kNotRun, 0);
        }
    }

    bool NotLoaded() const { return notLoaded_; }
    bool Crashed() const { return crashed_; }
    size_t Next() const { return next_; }
    bool AllHanded() const { return next_ >= sessions_.size(); }
    // The operation of a step of the child's plan ('session' counted from the plan's first).
    std::optional<Operation> OperationAt(uint32_t session, uint32_t step) const {
        const size_t index = first_ + session;
        if (index >= sessions_.size()) {
            return std::nullopt;
        }
        const Step* of = StepAt(session, step);
        return of != nullptr ? OperationOf(*of) : Operation::kSessionEnd;
    }
    // The step itself; none for a session's end or past the plan.
    const Step* StepAt(uint32_t session, uint32_t step) const {
        const size_t index = first_ + session;
        return index < sessions_.size() && step < sessions_[index].steps.size() ? &sessions_[index].steps[step]
                                                                                 : nullptr;
    }

private:
    void Hand(Ending ending, DWORD status) {
        current_.session = static_cast<uint32_t>(next_);
        current_.ending = ending;
        current_.exitStatus = status;
        sink_(std::move(current_));
        current_ = SessionRun{};
        ++next_;
    }

    std::span<const Session> sessions_;
    size_t next_ = 0;   // the session whose records come next
    size_t first_ = 0;  // the current child's first
    const SessionSink& sink_;
    SessionRun current_;
    bool crashed_ = false;
    bool notLoaded_ = false;
};

bool PlanSessions::Take(StepRecord&& record) {
    if (record.status == StepStatus::kNotLoaded) {
        notLoaded_ = true;
        return false;
    }
    const size_t session = first_ + record.session;
    if (next_ >= sessions_.size() || session != next_ || record.step != current_.records.size()) {
        return false;
    }
    const bool crashed = record.status == StepStatus::kCrashed;
    const bool last = record.step == sessions_[session].steps.size();
    current_.records.push_back(std::move(record));
    if (crashed) {
        crashed_ = true;
        Hand(Ending::kCrashed, 0);
        return false;
    }
    if (last) {
        Hand(Ending::kComplete, 0);
    }
    return true;
}

// A module's children and what its runs have shown, shared by its lanes.
struct SideState {
    std::mutex lock;
    RunNotes notes;
    std::map<Operation, int> hangs;
    std::set<Operation> slow;  // the other module's calls slow in a session's run and its second
    bool gaveUp = false;      // the same hang three times: the rest is not run
    int outsideEnds = 0;
};

class ChildRunner;
// The runner a Ctrl-C, a Ctrl-Break or the console's closing interrupts.
std::atomic<ChildRunner*> g_interruptible{nullptr};
BOOL WINAPI OnConsoleControl(DWORD event);

class ChildRunner final : public SessionRunner {
public:
    ChildRunner(ChildModules modules, std::string program, unsigned jobs)
        : modules_(std::move(modules)), program_(std::move(program)), jobs_(std::max(1u, jobs)) {
        g_interruptible.store(this);
        SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
    }
    ~ChildRunner() override;

    RunStatus Run(Side side, std::span<const Session> sessions, const SessionSink& sink) override;
    BothStatus RunBoth(std::span<const Session> sessions, const SessionSink& ours, const SessionSink& other) override;
    RunNotes Notes(Side side) const override {
        SideState& state = sides_[static_cast<size_t>(side)];
        const std::lock_guard<std::mutex> hold(state.lock);
        return state.notes;
    }
    void EndRuns() override;
    void Interrupt() override { interrupted_.store(true); }
    bool Interrupted() const override { return interrupted_.load(); }

private:
    // A lane: one child at a time, kept from plan to plan.
    struct Lane {
        std::optional<SessionChild> child;
        bool loaded = false;
    };
    enum class PlanEnd : uint8_t { kDone, kNotLoaded, kGaveUp, kInterrupted };
    // Runs 'sessions' on the lane, restarting its child as needed, handing each session to 'sink'.
    PlanEnd RunPlan(Side side, Lane& lane, std::span<const Session> sessions, const SessionSink& sink);
    struct Stopped {
        bool keep = false;        // the child finished the plan and waits for the next
        bool notLoaded = false;
        bool interrupted = false;
        std::optional<Operation> hungIn{};
        bool fromOutside = false;
        bool again = false;       // the session runs once more in a new child (Retries)
    };
    // A machine that stalls a process (swapping, a busy host) makes a call look hung or slow; a
    // module that hangs or is slow is so again. So the other module's session in which a call is
    // first silent past its limit, or first takes longer than kSlowCallFloor, runs once more in a
    // new child before that counts; once a call's hang or slowness has counted, it counts at once.
    struct Retries {
        std::optional<size_t> stalledAt;
        std::optional<size_t> slowAt;
    };
    Stopped RunOnChild(Side side, Lane& lane, PlanSessions& handed, std::span<const Session> sessions, size_t first,
                       Retries& retries);
    // Its input closed, the child unloads the module and ends: how is noted.
    // 'loaded': as an engine that ends without unloading it, the process's exit with the module
    // loaded.
    void Close(Side side, Lane& lane, bool loaded = false);
    bool StartChild(Side side, Lane& lane);
    DWORD StepLimit(Side side, Operation operation) const;
    DWORD StartLimit(Side side) const;
    // A hang already judged at this call: seen again, it is judged at once.
    bool HangSeen(Side side, std::optional<Operation> operation) const;
    // The other module's call slow before, in another session or in this one's first run
    // ('second'), which makes it so from now on.
    bool SlowSeen(Operation operation, bool second);
    void TakeEvent(Side side, const PlanSessions& handed, const ChildEvent& event);
    void TookOwn(const StepRecord& record, std::optional<Operation> operation);

    ChildModules modules_;
    std::string program_;
    unsigned jobs_;
    ThreadSlots threadSlots_ = MakeThreadSlots();
    std::atomic<bool> interrupted_{false};
    mutable std::array<SideState, 2> sides_{};
    std::array<std::array<Lane, kLanes>, 2> lanes_{};
    mutable std::mutex timesLock_;
    std::map<Operation, DWORD> ownTimes_;  // the longest this module took for each call, ms
    DWORD ownStart_ = 0;                   // and for its start
    DWORD ownUnload_ = 0;
    // At most jobs_ lanes run a plan at once.
    std::mutex busyLock_;
    std::condition_variable busyChanged_;
    unsigned busy_ = 0;
};

ChildRunner::~ChildRunner() {
    EndRuns();
    SetConsoleCtrlHandler(&OnConsoleControl, FALSE);
    g_interruptible.store(nullptr);
}

BOOL WINAPI OnConsoleControl(DWORD event) {
    ChildRunner* const runner = g_interruptible.load();
    if (runner == nullptr) {
        return FALSE;
    }
    runner->Interrupt();
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        // Windows ends the process when this returns: the runs stop, the children with them (they
        // are in the job that ends with this process).
        Sleep(500);
        ExitProcess(130);
    }
    return TRUE;
}

// Every lane's child ends, all at once: half of them unload the module first, half end with it
// still loaded, as many engines do; the same lanes of both modules alike.
void ChildRunner::EndRuns() {
    std::vector<std::thread> closing;
    for (const Side side : {Side::kOurs, Side::kOther}) {
        auto& lanes = lanes_[static_cast<size_t>(side)];
        for (size_t l = 0; l < lanes.size(); ++l) {
            if (lanes[l].child) {
                closing.emplace_back([this, side, &lanes, l] { Close(side, lanes[l], l % 2 == 1); });
            }
        }
    }
    for (std::thread& thread : closing) {
        thread.join();
    }
}

DWORD ChildRunner::StepLimit(Side side, Operation operation) const {
    if (side == Side::kOurs) {
        return kOwnStepLimitMs;
    }
    const std::lock_guard<std::mutex> hold(timesLock_);
    const auto own = ownTimes_.find(operation);
    return own == ownTimes_.end() ? kOwnStepLimitMs : std::max(kMinStepLimitMs, kStepMargin * own->second);
}

bool ChildRunner::HangSeen(Side side, std::optional<Operation> operation) const {
    SideState& state = sides_[static_cast<size_t>(side)];
    const std::lock_guard<std::mutex> hold(state.lock);
    return operation && state.hangs.contains(*operation);
}

bool ChildRunner::SlowSeen(Operation operation, bool second) {
    SideState& state = sides_[static_cast<size_t>(Side::kOther)];
    const std::lock_guard<std::mutex> hold(state.lock);
    if (second) {
        state.slow.insert(operation);
    }
    return state.slow.contains(operation);
}

DWORD ChildRunner::StartLimit(Side side) const {
    const std::lock_guard<std::mutex> hold(timesLock_);
    return side == Side::kOurs ? kOwnStartLimitMs : std::max(kOwnStartLimitMs, kStartMargin * ownStart_);
}

void ChildRunner::TookOwn(const StepRecord& record, std::optional<Operation> operation) {
    if (!operation) {
        return;
    }
    const DWORD ms = (record.observed[Observed::kDuration] + kDurationUnitsPerMs - 1) / kDurationUnitsPerMs;
    const std::lock_guard<std::mutex> hold(timesLock_);
    DWORD& longest = ownTimes_[*operation];
    longest = std::max(longest, ms);
}

void ChildRunner::TakeEvent(Side side, const PlanSessions& handed, const ChildEvent& event) {
    SideState& state = sides_[static_cast<size_t>(side)];
    const std::lock_guard<std::mutex> hold(state.lock);
    RunNotes& notes = state.notes;
    if (event.kind == ChildEvent::Kind::kStillLoaded) {
        notes.stillLoaded = true;
        return;
    }
    if (event.kind == ChildEvent::Kind::kUnscriptedClock) {
        notes.unscriptedClock = true;
        return;
    }
    if (event.kind == ChildEvent::Kind::kHandlesLeft) {
        notes.handlesLeft.push_back(static_cast<int32_t>(event.bytes));
        return;
    }
    if (event.kind == ChildEvent::Kind::kStateChanged) {
        (event.session == kAtLoad ? notes.loadChanges : notes.unloadChanges).Add(event.bytes, event.text);
        return;
    }
    if (event.kind != ChildEvent::Kind::kOutput && event.kind != ChildEvent::Kind::kErrorOutput) {
        return;
    }
    const bool error = event.kind == ChildEvent::Kind::kErrorOutput;
    if (event.session == kAtLoad) {
        notes.outputAtLoad += event.bytes;
        return;
    }
    if (event.session == kAtUnload) {
        notes.outputAtUnload += event.bytes;
        return;
    }
    const std::optional<Operation> operation = handed.OperationAt(event.session, event.step);
    if (!operation) {
        return;
    }
    auto found = std::ranges::find_if(notes.output, [&](const OutputNote& note) {
        return note.operation == *operation && note.error == error;
    });
    if (found == notes.output.end()) {
        notes.output.push_back(OutputNote{.operation = *operation, .error = error});
        found = notes.output.end() - 1;
    }
    ++found->calls;
    found->bytes += event.bytes;
    found->most = std::max(found->most, event.bytes);
}

bool ChildRunner::StartChild(Side side, Lane& lane) {
    const std::string& module = side == Side::kOurs ? modules_.ours : modules_.other;
    const std::string command = windows::CommandLineArgument(program_) + " " + std::string(kSessionChildArgument) +
                                " " + windows::CommandLineArgument(module) + " " +
                                windows::CommandLineArgument(modules_.engineFolder);
    lane.child = SessionChild::Start(command, threadSlots_);
    lane.loaded = false;
    return lane.child.has_value();
}

ChildRunner::Stopped ChildRunner::RunOnChild(Side side, Lane& lane, PlanSessions& handed,
                                             std::span<const Session> sessions, size_t first, Retries& retries) {
    SideState& state = sides_[static_cast<size_t>(side)];
    SessionChild& child = *lane.child;
    handed.NewChild();
    const uint32_t plansBefore = child.Progress().plan.load(std::memory_order_acquire);
    if (!child.SendPlan(sessions.subspan(first))) {
        child.Stop();
    }
    const DWORD started = GetTickCount();
    RecordReader reader;
    std::vector<ChildEvent> events;
    uint32_t beat = child.Progress().beat.load(std::memory_order_acquire);
    DWORD heard = GetTickCount();
    bool planDone = false;
    bool broken = false;
    bool hung = false;
    std::optional<Operation> waitingIn;
    for (;;) {
        const bool got = child.Read(reader, events);
        for (const ChildEvent& event : events) {
            if (event.kind == ChildEvent::Kind::kLoaded && !lane.loaded) {
                lane.loaded = true;
                if (side == Side::kOurs) {
                    const std::lock_guard<std::mutex> hold(timesLock_);
                    ownStart_ = std::max(ownStart_, Since(started));
                }
            }
            planDone = planDone || (event.kind == ChildEvent::Kind::kPlanDone && event.session > plansBefore);
            TakeEvent(side, handed, event);
        }
        events.clear();
        bool again = false;
        while (std::optional<StepRecord> record = reader.Next()) {
            const std::optional<Operation> operation = handed.OperationAt(record->session, record->step);
            if (side == Side::kOurs) {
                TookOwn(*record, operation);
            } else if (const Step* step = handed.StepAt(record->session, record->step);
                       step != nullptr && !IsAtScale(*step) && record->status == StepStatus::kRan &&
                       record->observed[Observed::kDuration] > kSlowCallFloor && !SlowSeen(*operation, retries.slowAt == handed.Next())) {
                retries.slowAt = handed.Next();
                again = true;
                break;
            }
            if (!handed.Take(std::move(*record))) {
                broken = true;
                break;
            }
        }
        if (again) {
            child.Stop();
            lane.child.reset();
            return Stopped{.again = true};
        }
        broken = broken || reader.Broken();
        if (broken) {
            break;
        }
        if (planDone && handed.AllHanded()) {
            return Stopped{.keep = true};
        }
        if (got) {
            continue;
        }
        if (child.Ended()) {
            // Everything it wrote before it ended is read: one more look, then judge.
            if (!child.Read(reader, events)) {
                break;
            }
            continue;
        }
        if (interrupted_.load()) {
            child.Stop();
            return Stopped{.interrupted = true};
        }
        const ChildProgress& progress = child.Progress();
        // Read before the beat: the child moves the beat on before it enters the module, so a child
        // seen in the module is seen with the beat of its entry.
        const bool inModule = progress.inModule.load(std::memory_order_acquire) != 0;
        if (const uint32_t now = progress.beat.load(std::memory_order_acquire); now != beat) {
            beat = now;
            heard = GetTickCount();
        }
        waitingIn = lane.loaded ? handed.OperationAt(progress.session.load(), progress.step.load()) : std::nullopt;
        const DWORD limit = !lane.loaded ? StartLimit(side)
                            : !inModule  ? kOwnWorkLimitMs
                            : waitingIn  ? StepLimit(side, *waitingIn)
                                         : kOwnStepLimitMs;
        if (Since(heard) > limit) {
            hung = true;
            child.Stop();
            break;
        }
        child.Wait(kWatchMs);
    }
    if (!child.Ended()) {
        child.Stop();  // its records ended its run
    }
    const DWORD status = child.Status();
    const ChildProgress& progress = child.Progress();
    const bool exiting = progress.exiting.load(std::memory_order_acquire) != 0;
    const bool loaded = lane.loaded;
    lane.child.reset();
    if (handed.NotLoaded()) {
        return Stopped{.notLoaded = true};
    }
    if (hung && !handed.Crashed() && !broken && retries.stalledAt != handed.Next() && !HangSeen(side, waitingIn)) {
        retries.stalledAt = handed.Next();
        return Stopped{.again = true};
    }
    if (!exiting && !hung && !handed.Crashed() && !broken && loaded) {
        // Not the module's doing: it ended the process through none of its imports that do. The
        // session runs again in a new child.
        return Stopped{.fromOutside = true};
    }
    if (!loaded) {
        // The load never returned: a finding at once, not a reason to start again.
        const std::lock_guard<std::mutex> hold(state.lock);
        state.notes.load.how = hung ? EndNote::How::kHung : EndNote::How::kExited;
        state.notes.load.status = status;
        handed.End(hung ? Ending::kHung : Ending::kExited, status);
        return Stopped{.notLoaded = true};
    }
    if (handed.Crashed() || broken) {
        handed.End(Ending::kExited, status);
        return Stopped{};
    }
    if (hung) {
        handed.End(Ending::kHung, status);
        return Stopped{.hungIn = waitingIn};
    }
    handed.End(Ending::kExited, status);
    return Stopped{};
}

ChildRunner::PlanEnd ChildRunner::RunPlan(Side side, Lane& lane, std::span<const Session> sessions,
                                          const SessionSink& sink) {
    SideState& state = sides_[static_cast<size_t>(side)];
    PlanSessions handed(sessions, sink);
    Retries retries;
    for (int restarts = 0; !handed.AllHanded() && restarts <= kMaxRestarts; ++restarts) {
        {
            const std::lock_guard<std::mutex> hold(state.lock);
            if (state.gaveUp) {
                break;
            }
        }
        if (interrupted_.load()) {
            return PlanEnd::kInterrupted;
        }
        if (!lane.child && !StartChild(side, lane)) {
            break;
        }
        const size_t from = handed.Next();
        const Stopped stopped = RunOnChild(side, lane, handed, sessions, from, retries);
        if (stopped.interrupted) {
            return PlanEnd::kInterrupted;
        }
        if (stopped.keep) {
            return PlanEnd::kDone;
        }
        if (stopped.again) {
            continue;
        }
        if (stopped.notLoaded) {
            if (from == 0) {
                return PlanEnd::kNotLoaded;
            }
            break;
        }
        const std::lock_guard<std::mutex> hold(state.lock);
        if (stopped.fromOutside && ++state.outsideEnds > kOutsideEndsAllowed) {
            state.notes.endedFromOutside = state.outsideEnds;
            state.gaveUp = true;
            break;
        }
        state.notes.endedFromOutside = state.outsideEnds;
        if (stopped.hungIn && ++state.hangs[*stopped.hungIn] >= kHangsOfOneKind) {
            state.gaveUp = true;  // the same hang again would tell nothing new, at seconds a try
            break;
        }
    }
    handed.NotRun();
    return PlanEnd::kGaveUp;
}

void ChildRunner::Close(Side side, Lane& lane, bool loaded) {
    if (!lane.child) {
        return;
    }
    SessionChild& child = *lane.child;
    if (loaded) {
        child.SendEndLoaded();
    }
    child.EndInput();
    RecordReader reader;
    std::vector<ChildEvent> events;
    bool unloading = false;
    bool unloaded = false;
    DWORD unloadStarted = GetTickCount();
    DWORD limit;
    {
        const std::lock_guard<std::mutex> hold(timesLock_);
        limit = side == Side::kOurs ? kMinEndLimitMs : std::max(kMinEndLimitMs, kStepMargin * ownUnload_);
    }
    bool hung = false;
    const SessionSink nowhere = [](SessionRun&&) {};
    PlanSessions none({}, nowhere);
    for (;;) {
        child.Read(reader, events);
        for (const ChildEvent& event : events) {
            if (event.kind == ChildEvent::Kind::kUnloading) {
                unloading = true;
                unloadStarted = GetTickCount();
            }
            if (event.kind == ChildEvent::Kind::kUnloaded) {
                unloaded = true;
                if (side == Side::kOurs) {
                    const std::lock_guard<std::mutex> hold(timesLock_);
                    ownUnload_ = std::max(ownUnload_, Since(unloadStarted));
                }
            }
            TakeEvent(side, none, event);
        }
        events.clear();
        if (child.Ended()) {
            child.Read(reader, events);
            for (const ChildEvent& event : events) {
                unloaded = unloaded || event.kind == ChildEvent::Kind::kUnloaded;
                TakeEvent(side, none, event);
            }
            break;
        }
        if (Since(unloadStarted) > limit) {
            hung = true;
            child.Stop();
            break;
        }
        child.Wait(kWatchMs);
    }
    const DWORD status = child.Status();
    const bool finished = child.Progress().finishing.load(std::memory_order_acquire) != 0;
    const bool inModule = child.Progress().inModule.load(std::memory_order_acquire) != 0;
    lane.child.reset();
    // Ended from outside before its unload began: nothing of the module's to note.
    if (!unloading && !inModule && !hung) {
        return;
    }
    // Ended with the module loaded, there is no unload to be told of.
    if (hung || status != 0 || (!unloaded && !loaded) || !finished) {
        SideState& state = sides_[static_cast<size_t>(side)];
        const std::lock_guard<std::mutex> hold(state.lock);
        EndNote& note = loaded ? state.notes.exit : state.notes.unload;
        if (note.how == EndNote::How::kReturned) {
            note.how = hung ? EndNote::How::kHung : EndNote::How::kCrashed;
            note.status = status;
            note.atExit = unloaded || loaded;
        }
    }
}

// A run of one module's sessions in a child of its own, from its start to its end (the run's
// own sessions, and shortening, go through RunBoth's lanes).
RunStatus ChildRunner::Run(Side side, std::span<const Session> sessions, const SessionSink& sink) {
    Lane lane;
    const PlanEnd end = RunPlan(side, lane, sessions, sink);
    Close(side, lane);
    return end == PlanEnd::kNotLoaded ? RunStatus::kNotLoaded
           : end == PlanEnd::kInterrupted ? RunStatus::kInterrupted
                                          : RunStatus::kRan;
}

// Each module's lanes take a share of the sessions, in order, the same share whatever the machine;
// what they hand on is passed to the sinks in order, on this thread.
BothStatus ChildRunner::RunBoth(std::span<const Session> sessions, const SessionSink& ours, const SessionSink& other) {
    struct Share {
        size_t from;
        size_t to;
    };
    std::array<Share, kLanes> shares{};
    // Twins stay together: shares start at even sessions.
    const size_t pairs = (sessions.size() + 1) / 2;
    for (size_t lane = 0; lane < kLanes; ++lane) {
        shares[lane] = {std::min(sessions.size(), 2 * (pairs * lane / kLanes)),
                        std::min(sessions.size(), 2 * (pairs * (lane + 1) / kLanes))};
    }
    std::mutex lock;
    std::condition_variable arrived;
    std::array<std::vector<std::optional<SessionRun>>, 2> runs{};
    std::array<std::array<PlanEnd, kLanes>, 2> ends{};
    std::array<size_t, 2> lanesDone{};
    for (auto& of : runs) {
        of.resize(sessions.size());
    }
    std::vector<std::thread> threads;
    for (const Side side : {Side::kOurs, Side::kOther}) {
        const size_t s = static_cast<size_t>(side);
        for (size_t l = 0; l < kLanes; ++l) {
            threads.emplace_back([&, side, s, l] {
                const Share share = shares[l];
                PlanEnd end = PlanEnd::kDone;
                if (share.to > share.from) {
                    {
                        std::unique_lock<std::mutex> wait(busyLock_);
                        busyChanged_.wait(wait, [&] { return busy_ < jobs_; });
                        ++busy_;
                    }
                    const SessionSink keep = [&](SessionRun&& run) {
                        const size_t index = share.from + run.session;
                        run.session = static_cast<uint32_t>(index);
                        const std::lock_guard<std::mutex> hold(lock);
                        runs[s][index] = std::move(run);
                        arrived.notify_all();
                    };
                    end = RunPlan(side, lanes_[s][l], sessions.subspan(share.from, share.to - share.from), keep);
                    {
                        const std::lock_guard<std::mutex> hold(busyLock_);
                        --busy_;
                    }
                    busyChanged_.notify_all();
                }
                const std::lock_guard<std::mutex> hold(lock);
                ends[s][l] = end;
                ++lanesDone[s];
                arrived.notify_all();
            });
        }
    }
    // Hand on in order; a lane that ended without some of its sessions has them not run.
    std::array<size_t, 2> next{};
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
        bool handed = false;
        for (const Side side : {Side::kOurs, Side::kOther}) {
            const size_t s = static_cast<size_t>(side);
            while (next[s] < sessions.size() && runs[s][next[s]]) {
                SessionRun run = std::move(*runs[s][next[s]]);
                runs[s][next[s]].reset();
                ++next[s];
                hold.unlock();
                (side == Side::kOurs ? ours : other)(std::move(run));
                hold.lock();
                handed = true;
            }
        }
        if (lanesDone[0] == kLanes && lanesDone[1] == kLanes && !handed) {
            break;
        }
        if (!handed) {
            arrived.wait(hold);
        }
    }
    hold.unlock();
    for (std::thread& thread : threads) {
        thread.join();
    }
    BothStatus status;
    for (const Side side : {Side::kOurs, Side::kOther}) {
        const auto& of = ends[static_cast<size_t>(side)];
        RunStatus& result = side == Side::kOurs ? status.ours : status.other;
        result = std::ranges::any_of(of, [](PlanEnd end) { return end == PlanEnd::kInterrupted; })
                     ? RunStatus::kInterrupted
                 : std::ranges::any_of(of, [](PlanEnd end) { return end == PlanEnd::kNotLoaded; })
                     ? RunStatus::kNotLoaded
                     : RunStatus::kRan;
    }
    return status;
}

}  // namespace

std::unique_ptr<SessionRunner> MakeChildRunner(const ChildModules& modules, unsigned jobs) {
    const std::optional<std::string> program = windows::ProgramPath();
    if (!program) {
        return nullptr;
    }
    return std::make_unique<ChildRunner>(modules, *program, jobs);
}

}  // namespace hst::compare
