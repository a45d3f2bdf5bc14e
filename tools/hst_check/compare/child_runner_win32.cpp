// The runner of session children: one child at a time per module, its sessions sent down its
// standard input whole and its records read back from its standard output as they come, with a
// time limit on the silence between them.
#include "ChildRunner.h"

#define WIN32_LEAN_AND_MEAN
#if !defined(NOMINMAX)
#  define NOMINMAX
#endif
#include <windows.h>

#include <optional>
#include <utility>
#include <vector>

#include "WideText.h"
#include "Wire.h"

namespace hst::compare {
namespace {

// A hang: a child that sends nothing for this long. Its start (a Windows process, the module's
// load) takes longer; after that every step takes microseconds, so seconds of silence are no
// slow machine.
constexpr DWORD kStartLimitMs = 30000;
constexpr DWORD kStepLimitMs = 5000;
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

// One argument of a command line as the C runtime splits it: quoted, with the backslashes that
// end it doubled so that they do not escape the closing quote ("Q:\").
std::string Quoted(std::string_view argument) {
    std::string quoted = "\"";
    quoted += argument;
    for (auto end = argument.rbegin(); end != argument.rend() && *end == '\\'; ++end) {
        quoted += '\\';
    }
    return quoted + "\"";
}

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

// A session child's process and the two pipes it is reached by.
class Child {
public:
    static std::optional<Child> Start(const std::string& command);

    // Writes the whole message, then closes the child's input.
    bool Send(std::span<const uint8_t> bytes);

    enum class Heard : uint8_t { kBytes, kSilent, kGone };
    // Waits up to 'limitMs' for bytes from the child, into 'into'.
    Heard Listen(DWORD limitMs, RecordReader& into);

    void Stop() { TerminateProcess(process_.get(), 1); }
    // Its exit status, once it has ended.
    DWORD Finish();

private:
    Handle process_;
    Handle input_;
    Handle output_;
};

std::optional<Child> Child::Start(const std::string& command) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Child child;
    Handle childInput;
    Handle childOutput;
    if (!CreatePipe(childInput.out(), child.input_.out(), &inheritable, kPipeBytes) ||
        !CreatePipe(child.output_.out(), childOutput.out(), &inheritable, kPipeBytes)) {
        return std::nullopt;
    }
    SetHandleInformation(child.input_.get(), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(child.output_.get(), HANDLE_FLAG_INHERIT, 0);
    Handle nowhere(CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childInput.get();
    startup.hStdOutput = childOutput.get();
    startup.hStdError = nowhere.get();
    PROCESS_INFORMATION started{};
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

Child::Heard Child::Listen(DWORD limitMs, RecordReader& into) {
    const DWORD since = GetTickCount();
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(output_.get(), nullptr, 0, nullptr, &available, nullptr)) {
            return Heard::kGone;  // it has ended, and everything it wrote is read
        }
        if (available > 0) {
            std::vector<uint8_t> bytes(std::min(available, kReadBytes));
            DWORD got = 0;
            if (!ReadFile(output_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr)) {
                return Heard::kGone;
            }
            into.Feed(std::span(bytes).first(got));
            return Heard::kBytes;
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

private:
    struct Stopped {
        size_t next;  // the first session not yet handed on
        bool notLoaded;
    };
    // Runs sessions[first...] in one child, until they are done or it ends.
    Stopped RunChild(const std::string& module, std::span<const Session> sessions, size_t first,
                     const SessionSink& sink);

    ChildModules modules_;
    std::string program_;
};

ChildRunner::Stopped ChildRunner::RunChild(const std::string& module, std::span<const Session> sessions,
                                           size_t first, const SessionSink& sink) {
    ChildSessions handed(sessions, first, sink);
    const std::string command = Quoted(program_) + " " + std::string(kSessionChildArgument) + " " + Quoted(module) +
                                " " + Quoted(modules_.engineFolder);
    std::optional<Child> child = Child::Start(command);
    if (!child || !child->Send(EncodePlan(sessions.subspan(first)))) {
        return Stopped{handed.End(false, child ? child->Finish() : 0), false};
    }
    RecordReader reader;
    Child::Heard heard = Child::Heard::kBytes;
    bool listening = true;
    for (DWORD limit = kStartLimitMs; listening; limit = kStepLimitMs) {
        heard = child->Listen(limit, reader);
        listening = heard == Child::Heard::kBytes && TakeRecords(reader, handed);
    }
    if (heard != Child::Heard::kGone) {
        child->Stop();  // silent past the limit, or its records ended its run
    }
    const bool hung = heard == Child::Heard::kSilent;
    const DWORD status = child->Finish();
    return Stopped{handed.End(hung, status), handed.NotLoaded()};
}

RunStatus ChildRunner::Run(Side side, std::span<const Session> sessions, const SessionSink& sink) {
    const std::string& module = side == Side::kOurs ? modules_.ours : modules_.other;
    size_t from = 0;
    for (int restarts = 0; from < sessions.size() && restarts <= kMaxRestarts; ++restarts) {
        const Stopped stopped = RunChild(module, sessions, from, sink);
        if (stopped.notLoaded && from == 0) {
            return RunStatus::kNotLoaded;
        }
        if (stopped.notLoaded) {
            break;
        }
        from = stopped.next;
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
