#include "ChildProcess.h"

#include "WindowsHeaders.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "WideText.h"

namespace hst::windows {
namespace {

// Children are started one at a time: between making a child's ends inheritable and closing
// them again, no other child may be started, or it would inherit them and keep them open.
std::mutex g_starting;

// Every child is in this job, which ends them all when the job's last handle closes: when this
// process ends, by its own exit, a crash or being killed.
HANDLE ChildrenJob() {
    static const HANDLE job = [] {
        const HANDLE made = CreateJobObjectW(nullptr, nullptr);
        if (made != nullptr) {
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
            limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
            SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        }
        return made;
    }();
    return job;
}

bool Valid(void* handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

uint32_t g_orphanStatus = 1;
HANDLE g_watcherStarted = nullptr;
DWORD WINAPI EndWhenEnded(void* parent) {
    SetEvent(g_watcherStarted);
    WaitForSingleObject(static_cast<HANDLE>(parent), INFINITE);
    TerminateProcess(GetCurrentProcess(), g_orphanStatus);
    return 0;
}

}  // namespace

OwnedHandle::~OwnedHandle() {
    if (Valid(handle_)) {
        CloseHandle(handle_);
    }
}

OwnedHandle::operator bool() const { return Valid(handle_); }

std::optional<std::string> ProgramPath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return std::nullopt;
        }
        // A length of the whole buffer is a path cut short.
        if (length < path.size()) {
            path.resize(length);
            return Narrow(path);
        }
        if (path.size() >= 32768) {
            return std::nullopt;
        }
        path.resize(path.size() * 2);
    }
}

std::optional<Pipe> MakePipe(uint32_t bytes) {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!CreatePipe(&read, &write, nullptr, bytes)) {
        return std::nullopt;
    }
    return Pipe{OwnedHandle(read), OwnedHandle(write)};
}

OwnedHandle Nowhere() {
    return OwnedHandle(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr));
}

std::optional<SharedMemory> SharedMemory::Make(size_t bytes) {
    OwnedHandle mapping(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                           static_cast<DWORD>(bytes), nullptr));
    void* const view = mapping ? MapViewOfFile(mapping.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, bytes) : nullptr;
    if (view == nullptr) {
        return std::nullopt;
    }
    return SharedMemory(std::move(mapping), view);
}

std::optional<SharedMemory> SharedMemory::Open(void* mapping, size_t bytes) {
    void* const view = MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, bytes);
    if (view == nullptr) {
        return std::nullopt;
    }
    return SharedMemory(OwnedHandle(), view);
}

SharedMemory::~SharedMemory() {
    if (view_ != nullptr) {
        UnmapViewOfFile(view_);
    }
}

std::string HandleArgument(void* handle) {
    return std::to_string(static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(handle)));
}

void* HandleFromArgument(const char* text) {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    return end != text && *end == '\0' ? reinterpret_cast<void*>(static_cast<uintptr_t>(value)) : nullptr;
}

std::optional<ChildProcess> ChildProcess::Start(const std::string& commandLine, const StandardHandles& handles,
                                                std::span<void* const> inherited) {
    std::vector<void*> given = {handles.input, handles.output, handles.error};
    given.insert(given.end(), inherited.begin(), inherited.end());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = handles.input;
    startup.hStdOutput = handles.output;
    startup.hStdError = handles.error;
    std::wstring line = Widen(commandLine);
    PROCESS_INFORMATION started{};
    BOOL ok = FALSE;
    {
        const std::lock_guard<std::mutex> only(g_starting);
        for (void* handle : given) {
            if (Valid(handle)) {
                SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
            }
        }
        // Suspended until it is in the job, so that nothing of it runs outside.
        ok = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS | CREATE_SUSPENDED,
                            nullptr, nullptr, &startup, &started);
        for (void* handle : given) {
            if (Valid(handle)) {
                SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
            }
        }
    }
    if (!ok) {
        return std::nullopt;
    }
    if (const HANDLE job = ChildrenJob(); job != nullptr) {
        AssignProcessToJobObject(job, started.hProcess);
    }
    ResumeThread(started.hThread);
    CloseHandle(started.hThread);
    return ChildProcess(OwnedHandle(started.hProcess));
}

bool ChildProcess::Wait(uint32_t ms) const { return WaitForSingleObject(process_.get(), ms) == WAIT_OBJECT_0; }

void ChildProcess::Stop() const { TerminateProcess(process_.get(), 1); }

std::optional<uint32_t> ChildProcess::ExitStatus() const {
    // A process that has not ended reads as STILL_ACTIVE (259), which a process may also exit
    // with: the wait tells them apart.
    if (!Wait(5000)) {
        return std::nullopt;
    }
    DWORD status = 0;
    if (!GetExitCodeProcess(process_.get(), &status)) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(status);
}

bool ChildProcess::Watch(void* pipe, uint32_t silenceMs, const std::function<void(std::string_view)>& take) const {
    constexpr DWORD kReadChunk = 4096;
    DWORD heard = GetTickCount();
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
            return false;  // it has gone and everything it wrote is read
        }
        if (available == 0) {
            if (GetTickCount() - heard > silenceMs) {
                Stop();
                return true;
            }
            if (Wait(10)) {
                PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr);
                if (available == 0) {
                    return false;
                }
            }
            continue;
        }
        std::string bytes(std::min(available, kReadChunk), '\0');
        DWORD got = 0;
        if (!ReadFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr)) {
            return false;
        }
        bytes.resize(got);
        take(bytes);
        heard = GetTickCount();
    }
}

void EndWithParent(uint32_t status) {
    // The parent's id from the process's own basic information (ntdll's, which every Windows
    // and Wine has): no argument of the command line needed.
    struct BasicInformation {
        LONG exitStatus;
        void* peb;
        ULONG_PTR affinity;
        LONG basePriority;
        ULONG_PTR processId;
        ULONG_PTR parentId;
    } information{};
    using Query = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    const auto query = reinterpret_cast<Query>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    if (query == nullptr || query(GetCurrentProcess(), 0, &information, sizeof information, nullptr) != 0) {
        return;
    }
    const HANDLE parent = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(information.parentId));
    if (parent == nullptr) {
        return;
    }
    g_orphanStatus = status;
    g_watcherStarted = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const HANDLE watcher = CreateThread(nullptr, 0, &EndWhenEnded, parent, 0, nullptr);
    if (watcher != nullptr) {
        // Running before this returns: what the process holds from here on (its threads, as the
        // comparison's snapshots see them before a module loads) does not change as it starts.
        WaitForSingleObject(g_watcherStarted, 5000);
        CloseHandle(watcher);
    }
    // The event stays open: a watcher that starts after the wait still sets it.
}

uint32_t LastError() { return static_cast<uint32_t>(GetLastError()); }

}  // namespace hst::windows
