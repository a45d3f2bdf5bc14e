// The runner of session children: one child at a time per module, its sessions sent down its
// standard input whole and its records read back from an inherited pipe of their own as they come
// (the module's own standard output never reaches them), its events from its standard output, with
// a time limit on the silence in each call set from this module's own time for that call.
#include "ChildRunner.h"

#define WIN32_LEAN_AND_MEAN
#if !defined(NOMINMAX)
#  define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "ChildEvents.h"
#include "CommandLine.h"
#include "WideText.h"
#include "Wire.h"

namespace hst::compare {
namespace {

// A hang: a child silent for this long in a call. This module's own calls get a fixed limit; the
// other module's, 100 times the longest this module took for the same call (as the runner sees
// it, pipes included), and never less than 2 s, which no loaded machine takes for microseconds.
constexpr DWORD kOwnStepLimitMs = 5000;
constexpr DWORD kMinStepLimitMs = 2000;
constexpr DWORD kStepMargin = 100;
// A start (a Windows process, the module's load) takes a second or so under Wine: a load still
// silent after 20 s (or 10 times this module's) never returns, and is judged at once.
constexpr DWORD kOwnStartLimitMs = 20000;
constexpr DWORD kStartMargin = 10;
// Hangs at one call are one kind: after this many in one run, the rest of it is not run.
constexpr int kHangsOfOneKind = 3;
constexpr int kMaxRestarts = 100;
constexpr DWORD kPipeBytes = 1 << 16;
constexpr DWORD kReadBytes = 1 << 16;

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle) {}
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        std::swap(handle_, other.handle_);
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) {
            CloseHandle(handle_);
        }
    }
    HANDLE get() const { return handle_; }
    HANDLE* out() { return &handle_; }

private:
    HANDLE handle_ = nullptr;
};

// UTF-8, as every path of the tool: the program's folder may hold any letter.
std::string ProgramPath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return {};
        }
        if (length < path.size()) {
            path.resize(length);
            return windows::Narrow(path);
        }
        path.resize(path.size() * 2);
    }
}

// A session child's process and the three pipes it is reached by: its sessions down, its records
// and its events back.
class Child {
public:
    static std::optional<Child> Start(const std::string& commandStart);

    // Writes the whole message, then closes the child's input.
    bool Send(std::span<const uint8_t> bytes);

    enum class Heard : uint8_t { kBytes, kSilent, kGone };
    // Waits up to 'limitMs' for records or events from the child; events go to 'events'.
    Heard Listen(DWORD limitMs, RecordReader& into, std::vector<ChildEvent>& events);

    void Stop() { TerminateProcess(process_.get(), 1); }
    // Its exit status, once it has ended.
    DWORD Finish();

private:
    // Reads what is waiting; false once the pipe is closed and empty.
    static bool ReadWaiting(HANDLE pipe, std::vector<uint8_t>& into, bool& got);

    Handle process_;
    Handle input_;
    Handle records_;
    Handle events_;
    std::vector<uint8_t> eventBytes_;
};

std::optional<Child> Child::Start(const std::string& commandStart) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Child child;
    Handle childInput;
    Handle childRecords;
    Handle childEvents;
    if (!CreatePipe(childInput.out(), child.input_.out(), &inheritable, kPipeBytes) ||
        !CreatePipe(child.records_.out(), childRecords.out(), &inheritable, kPipeBytes) ||
        !CreatePipe(child.events_.out(), childEvents.out(), &inheritable, kPipeBytes)) {
        return std::nullopt;
    }
    SetHandleInformation(child.input_.get(), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(child.records_.get(), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(child.events_.get(), HANDLE_FLAG_INHERIT, 0);
    Handle nowhere(CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childInput.get();
    startup.hStdOutput = childEvents.get();
    startup.hStdError = nowhere.get();
    PROCESS_INFORMATION started{};
    // The records' handle by its value: an inherited handle has the same value in the child.
    const std::string command =
        commandStart + " " + std::to_string(static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(childRecords.get())));
    std::wstring line = windows::Widen(command);
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started)) {
        return std::nullopt;
    }
    CloseHandle(started.hThread);
    child.process_ = Handle(started.hProcess);
    return child;
}

bool Child::Send(std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        if (!WriteFile(input_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) || written == 0) {
            return false;
        }
        bytes = bytes.subspan(written);
    }
    input_ = Handle();
    return true;
}

bool Child::ReadWaiting(HANDLE pipe, std::vector<uint8_t>& into, bool& got) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
        return false;
    }
    if (available > 0) {
        const size_t had = into.size();
        into.resize(had + std::min(available, kReadBytes));
        DWORD read = 0;
        if (!ReadFile(pipe, into.data() + had, static_cast<DWORD>(into.size() - had), &read, nullptr)) {
            into.resize(had);
            return false;
        }
        into.resize(had + read);
        got = got || read > 0;
    }
    return true;
}

Child::Heard Child::Listen(DWORD limitMs, RecordReader& into, std::vector<ChildEvent>& events) {
    const DWORD since = GetTickCount();
    for (;;) {
        bool got = false;
        // Events first: a step's output is told before its record is written.
        const bool eventsOpen = ReadWaiting(events_.get(), eventBytes_, got);
        size_t used = 0;
        for (; eventBytes_.size() - used >= kChildEventBytes; used += kChildEventBytes) {
            if (std::optional<ChildEvent> event =
                    DecodeChildEvent(std::span<const uint8_t, kChildEventBytes>(eventBytes_.data() + used, kChildEventBytes))) {
                events.push_back(*event);
            }
        }
        eventBytes_.erase(eventBytes_.begin(), eventBytes_.begin() + static_cast<std::ptrdiff_t>(used));
        std::vector<uint8_t> bytes;
        const bool recordsOpen = ReadWaiting(records_.get(), bytes, got);
        into.Feed(bytes);
        if (got) {
            return Heard::kBytes;
        }
        if (!recordsOpen && !eventsOpen) {
            return Heard::kGone;  // it has ended, and everything it wrote is read
        }
        if (GetTickCount() - since > limitMs) {
            return Heard::kSilent;
        }
        WaitForSingleObject(process_.get(), 1);
    }
}

DWORD Child::Finish() {
    WaitForSingleObject(process_.get(), 5000);
    DWORD status = 0;
    GetExitCodeProcess(process_.get(), &status);
    return status;
}

// The sessions one child was given, from 'first' on, as their records come in.
class ChildSessions {
public:
    ChildSessions(std::span<const Session> sessions, size_t first, const SessionSink& sink)
        : sessions_(sessions), next_(first), first_(first), sink_(sink) {}

    // False when the records end this child's run: a crash, or what is no record of its sessions.
    bool Take(StepRecord&& record);
    // The child ended ('hung': stopped for its silence): the session it was in ends so. Returns
    // the session to go on from.
    size_t End(bool hung, DWORD status);

    bool NotLoaded() const { return notLoaded_; }
    // What the child is in: the operation of the step after the last record, nullopt once every
    // session given is handed on.
    std::optional<Operation> InProgress() const {
        if (next_ >= sessions_.size()) {
            return std::nullopt;
        }
        const Session& session = sessions_[next_];
        const size_t step = current_.records.size();
        return step < session.steps.size() ? OperationOf(session.steps[step]) : Operation::kSessionEnd;
    }
    // The operation of a step of the child's plan ('session' counted from the child's first).
    std::optional<Operation> OperationAt(uint32_t session, uint32_t step) const {
        const size_t index = first_ + session;
        if (index >= sessions_.size()) {
            return std::nullopt;
        }
        const Session& of = sessions_[index];
        return step < of.steps.size() ? OperationOf(of.steps[step]) : Operation::kSessionEnd;
    }
    bool AllHanded() const { return next_ >= sessions_.size(); }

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
    size_t next_;  // the session whose records come next
    size_t first_;
    const SessionSink& sink_;
    SessionRun current_;
    bool crashed_ = false;
    bool notLoaded_ = false;
};

bool ChildSessions::Take(StepRecord&& record) {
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

size_t ChildSessions::End(bool hung, DWORD status) {
    if (!crashed_ && !notLoaded_ && next_ < sessions_.size()) {
        Hand(hung ? Ending::kHung : Ending::kExited, status);
    }
    return next_;
}

// False when the records end the child's run, or its bytes are no records.
bool TakeRecords(RecordReader& reader, ChildSessions& handed) {
    while (std::optional<StepRecord> record = reader.Next()) {
        if (!handed.Take(std::move(*record))) {
            return false;
        }
    }
    return !reader.Broken();
}

class ChildRunner final : public SessionRunner {
public:
    ChildRunner(ChildModules modules, std::string program) : modules_(std::move(modules)), program_(std::move(program)) {}

    RunStatus Run(Side side, std::span<const Session> sessions, const SessionSink& sink) override;
    RunNotes Notes(Side side) const override { return notes_[static_cast<size_t>(side)]; }

private:
    struct Stopped {
        size_t next;  // the first session not yet handed on
        bool notLoaded;
        std::optional<Operation> hungIn;  // the call a hang stopped it in
    };
    // Runs sessions[first...] in one child, until they are done or it ends.
    Stopped RunChild(Side side, std::span<const Session> sessions, size_t first, const SessionSink& sink);
    DWORD StepLimit(Side side, Operation operation) const;
    DWORD StartLimit(Side side) const;
    void Took(Side side, Operation operation, DWORD ms);
    void Take(Side side, const ChildSessions& handed, const ChildEvent& event);

    ChildModules modules_;
    std::string program_;
    std::map<Operation, DWORD> ownTimes_;  // the longest this module took for each call
    DWORD ownStart_ = 0;                   // and for its start
    DWORD ownUnload_ = 0;
    std::array<RunNotes, 2> notes_{};
};

DWORD ChildRunner::StepLimit(Side side, Operation operation) const {
    if (side == Side::kOurs) {
        return kOwnStepLimitMs;
    }
    const auto own = ownTimes_.find(operation);
    return std::max(kMinStepLimitMs, own == ownTimes_.end() ? kOwnStepLimitMs : kStepMargin * own->second);
}

DWORD ChildRunner::StartLimit(Side side) const {
    return side == Side::kOurs ? kOwnStartLimitMs : std::max(kOwnStartLimitMs, kStartMargin * ownStart_);
}

void ChildRunner::Took(Side side, Operation operation, DWORD ms) {
    if (side == Side::kOurs) {
        DWORD& longest = ownTimes_[operation];
        longest = std::max(longest, ms);
    }
}

void ChildRunner::Take(Side side, const ChildSessions& handed, const ChildEvent& event) {
    RunNotes& notes = notes_[static_cast<size_t>(side)];
    if (event.kind != ChildEvent::Kind::kOutput) {
        return;
    }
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
    auto found = std::ranges::find(notes.output, *operation, &OutputNote::operation);
    if (found == notes.output.end()) {
        notes.output.push_back(OutputNote{*operation});
        found = notes.output.end() - 1;
    }
    ++found->calls;
    found->bytes += event.bytes;
    found->most = std::max(found->most, event.bytes);
}

ChildRunner::Stopped ChildRunner::RunChild(Side side, std::span<const Session> sessions, size_t first,
                                           const SessionSink& sink) {
    const std::string& module = side == Side::kOurs ? modules_.ours : modules_.other;
    RunNotes& notes = notes_[static_cast<size_t>(side)];
    ChildSessions handed(sessions, first, sink);
    const std::string command = windows::CommandLineArgument(program_) + " " + std::string(kSessionChildArgument) +
                                " " + windows::CommandLineArgument(module) + " " +
                                windows::CommandLineArgument(modules_.engineFolder);
    const DWORD started = GetTickCount();
    std::optional<Child> child = Child::Start(command);
    if (!child || !child->Send(EncodePlan(sessions.subspan(first)))) {
        return Stopped{handed.End(false, child ? child->Finish() : 0), false, std::nullopt};
    }
    RecordReader reader;
    std::vector<ChildEvent> events;
    bool loaded = false;
    bool unloading = false;
    bool unloaded = false;
    DWORD unloadStarted = 0;
    Child::Heard heard = Child::Heard::kBytes;
    std::optional<Operation> waitingIn;
    bool listening = true;
    DWORD last = started;
    while (listening) {
        waitingIn = loaded ? handed.InProgress() : std::nullopt;
        const DWORD limit = !loaded          ? StartLimit(side)
                            : waitingIn      ? StepLimit(side, *waitingIn)
                            : side == Side::kOurs ? kOwnStepLimitMs
                                             : std::max(kMinStepLimitMs, kStepMargin * ownUnload_);
        const std::optional<Operation> before = waitingIn;
        heard = child->Listen(limit, reader, events);
        const DWORD now = GetTickCount();
        for (const ChildEvent& event : events) {
            loaded = loaded || event.kind == ChildEvent::Kind::kLoaded;
            if (event.kind == ChildEvent::Kind::kLoaded && side == Side::kOurs) {
                ownStart_ = std::max(ownStart_, now - started);
            }
            if (event.kind == ChildEvent::Kind::kUnloading) {
                unloading = true;
                unloadStarted = now;
            }
            if (event.kind == ChildEvent::Kind::kUnloaded) {
                unloaded = true;
                if (side == Side::kOurs) {
                    ownUnload_ = std::max(ownUnload_, now - unloadStarted);
                }
            }
            Take(side, handed, event);
        }
        events.clear();
        listening = heard == Child::Heard::kBytes && TakeRecords(reader, handed);
        if (before && heard == Child::Heard::kBytes) {
            Took(side, *before, now - last);
        }
        last = now;
    }
    if (heard != Child::Heard::kGone) {
        child->Stop();  // silent past the limit, or its records ended its run
    }
    const bool hung = heard == Child::Heard::kSilent;
    const DWORD status = child->Finish();
    if (!loaded && !handed.NotLoaded()) {
        // The load never returned: a finding at once, not a reason to start again.
        notes.load.how = hung ? EndNote::How::kHung : EndNote::How::kExited;
        notes.load.status = status;
        return Stopped{handed.End(hung, status), true, std::nullopt};
    }
    if (unloading) {
        // After the last session: the unload and the process's exit.
        if (hung || status != 0 || !unloaded) {
            if (notes.unload.how == EndNote::How::kReturned) {
                notes.unload.how = hung ? EndNote::How::kHung : EndNote::How::kCrashed;
                notes.unload.status = status;
                notes.unload.atExit = unloaded;
            }
        }
        return Stopped{handed.End(hung, status), false, std::nullopt};
    }
    return Stopped{handed.End(hung, status), handed.NotLoaded(), hung ? waitingIn : std::nullopt};
}

RunStatus ChildRunner::Run(Side side, std::span<const Session> sessions, const SessionSink& sink) {
    size_t from = 0;
    std::map<Operation, int> hangs;
    for (int restarts = 0; from < sessions.size() && restarts <= kMaxRestarts; ++restarts) {
        const Stopped stopped = RunChild(side, sessions, from, sink);
        if (stopped.notLoaded && from == 0) {
            return RunStatus::kNotLoaded;
        }
        if (stopped.notLoaded) {
            break;
        }
        from = stopped.next;
        if (stopped.hungIn && ++hangs[*stopped.hungIn] >= kHangsOfOneKind) {
            break;  // the same hang again would tell nothing new, at seconds a try
        }
    }
    for (; from < sessions.size(); ++from) {
        sink(SessionRun{static_cast<uint32_t>(from), Ending::kNotRun, 0, {}});
    }
    return RunStatus::kRan;
}

}  // namespace

std::unique_ptr<SessionRunner> MakeChildRunner(const ChildModules& modules) {
    return std::make_unique<ChildRunner>(modules, ProgramPath());
}

}  // namespace hst::compare
