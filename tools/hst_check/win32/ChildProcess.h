// The tool's own child processes (the trial, the comparison's session children): the program's
// own file started again with a mode argument, reached by pipes and shared memory it inherits,
// watched with a time limit, ended, its exit status read. Windows only; handles are void* so that
// callers need no Windows header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace hst::windows {

// A handle closed when it goes.
class OwnedHandle {
public:
    OwnedHandle() = default;
    explicit OwnedHandle(void* handle) : handle_(handle) {}
    OwnedHandle(OwnedHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    OwnedHandle& operator=(OwnedHandle&& other) noexcept {
        std::swap(handle_, other.handle_);
        return *this;
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    ~OwnedHandle();

    void* get() const { return handle_; }
    explicit operator bool() const;
    void reset() { *this = OwnedHandle(); }

private:
    void* handle_ = nullptr;
};

// The program's own file, UTF-8; nullopt when Windows cannot say it whole.
std::optional<std::string> ProgramPath();

// A pipe: 'read' and 'write' ends, neither inheritable (a child is given its end when started).
struct Pipe {
    OwnedHandle read;
    OwnedHandle write;
};
std::optional<Pipe> MakePipe(uint32_t bytes);

// The NUL device, for a child's standard handle that goes nowhere.
OwnedHandle Nowhere();

// Memory shared with a child: the mapping's handle is given to the child, which maps it too.
class SharedMemory {
public:
    static std::optional<SharedMemory> Make(size_t bytes);
    // A child's side: the mapping its parent gave, by the handle's value.
    static std::optional<SharedMemory> Open(void* mapping, size_t bytes);
    SharedMemory(SharedMemory&& other) noexcept
        : mapping_(std::move(other.mapping_)), view_(std::exchange(other.view_, nullptr)) {}
    SharedMemory& operator=(SharedMemory&& other) noexcept {
        std::swap(mapping_, other.mapping_);
        std::swap(view_, other.view_);
        return *this;
    }
    ~SharedMemory();
    void* View() const { return view_; }
    void* Mapping() const { return mapping_.get(); }

private:
    SharedMemory(OwnedHandle mapping, void* view) : mapping_(std::move(mapping)), view_(view) {}
    OwnedHandle mapping_;
    void* view_ = nullptr;
};

// A handle's value as a child reads it from its command line (decimal): an inherited handle has
// the same value in the child.
std::string HandleArgument(void* handle);
void* HandleFromArgument(const char* text);

class ChildProcess {
public:
    struct StandardHandles {
        void* input = nullptr;
        void* output = nullptr;
        void* error = nullptr;
    };
    // 'commandLine' whole (its arguments quoted already). The child inherits the standard handles
    // and 'inherited', and nothing else this process holds, however many threads start children
    // at once. It has no console: a Ctrl-C at the user's console reaches this process alone, which
    // ends its children itself. It ends when this process does, however that ends.
    static std::optional<ChildProcess> Start(const std::string& commandLine, const StandardHandles& handles,
                                             std::span<void* const> inherited);
    ChildProcess(ChildProcess&&) noexcept = default;
    ChildProcess& operator=(ChildProcess&&) noexcept = default;

    // Waits up to 'ms' for it to end; true once it has.
    bool Wait(uint32_t ms) const;
    bool Ended() const { return Wait(0); }
    void Stop() const;
    // Its exit status, once ended (waits up to 5 s for a stopped one); nullopt while it runs.
    std::optional<uint32_t> ExitStatus() const;
    // What it writes on 'pipe', to 'take' as it comes, until it has ended and all it wrote is
    // read, or until it has been silent for 'silenceMs' while running: then it is stopped, and
    // the answer is true. A process it started may hold the pipe: its end is the child's.
    bool Watch(void* pipe, uint32_t silenceMs, const std::function<void(std::string_view bytes)>& take) const;
    void* Handle() const { return process_.get(); }

private:
    explicit ChildProcess(OwnedHandle process) : process_(std::move(process)) {}
    OwnedHandle process_;
};

// For a child of the tool's: a thread that ends this process, with 'status', as soon as the
// process that started it ends, however this one is held up (a module hung in a call, a runner
// no longer reading). A job's kill-on-close would do it on Windows; Wine does not.
void EndWithParent(uint32_t status);

// The Windows error of the last call that failed, as a number.
uint32_t LastError();

}  // namespace hst::windows
