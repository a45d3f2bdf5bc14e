// The trial's own process on Windows (see TrialChild.h). It says which call it is about to make
// before it makes it, so that whatever happens inside (a crash, a hang, ExitProcess) names the
// call; its unhandled-exception filter sends the exception and the image it lies in.
#include <charconv>
#include <cstdint>
#include <cstring>

#include "WindowsHeaders.h"

#include "BoundLoad.h"
#include "ChannelType.h"
#include "CheckPlatform.h"
#include "EngineCheck.h"
#include "HighSpeedTimerIdentity.h"
#include "HostProgram.h"
#include "LoadFailure.h"
#include "Paths.h"
#include "CallGate.h"
#include "ChildProcess.h"
#include "RawChannel.h"
#include "TrialChild.h"
#include "TrialReadings.h"
#include "TrialRecord.h"
#include "FileIdentity.h"
#include "WideText.h"

namespace hst::check {

namespace {

constexpr int kBadArguments = 2;
constexpr unsigned kLostPipe = 4;
constexpr unsigned kCrashed = 3;

// The ChannelType record's fields that GetType writes, by their offsets in the record, which the
// trial reads as the bytes the module returned.
constexpr size_t kTypeNameAt = offsetof(ChannelType, TypeName);
constexpr size_t kTypeNameRoom = sizeof(ChannelType::TypeName);
constexpr size_t kTypeGuidAt = offsetof(ChannelType, TypeGuid);
constexpr size_t kTypeNumberAAt = offsetof(ChannelType, TypeNumberA);
constexpr size_t kTypeNumberBAt = offsetof(ChannelType, TypeNumberB);

// The readings' allowances: the module reads the same clocks as the trial, so a sound module's
// interval lies inside the trial's brackets; the allowance covers a module that reads the tick
// count through another function of a coarser step (10 to 16 ms), and for the counter the
// rounding of two conversions.
constexpr double kTickCountAllowanceMs = 16.0;
constexpr double kCounterAllowanceSeconds = 0.002;
constexpr unsigned kHighResolutionSleepMs = 20;
constexpr unsigned kFastTimerSleepMs = 50;

HANDLE g_pipe = nullptr;
ModuleHandle g_module = nullptr;
std::string g_modulePath;  // the module's full path, to know it by before its load returns

void WriteAll(const std::string& bytes) {
    const char* at = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        unsigned long written = 0;
        if (WriteFile(g_pipe, at, static_cast<unsigned long>(left), &written, nullptr) == 0 || written == 0) {
            ExitProcess(kLostPipe);  // the check is gone: nobody is left to tell
        }
        at += written;
        left -= written;
    }
}

void Send(const TrialRecord& record) { WriteAll(EncodeRecord(record)); }
void Say(Tag tag, const std::string& text) { Send(FindingRecord({tag, "trial", text})); }
void Calling(std::string_view call) { Send(CallRecord(call)); }

// Every call into the module goes through the call gate: what a call breaks of the conventions
// an engine's compiled code relies on is a finding, and the trial goes on from the state it had.
// Of the status flags, those a fault raises (inexact results come with any arithmetic).
int g_breaches = 0;
gate::GateResult Gated(std::string_view call, const gate::GateCall& gateCall) {
    constexpr uint8_t kFaults = gate::kInvalidOperation | gate::kDivideByZero | gate::kOverflow | gate::kStackFault;
    const gate::GateResult result = gate::CallGate(gateCall);
    gate::GateReport report = result.report;
    report.x87Raised &= kFaults;
    report.mxcsrRaised &= kFaults;
    if (report.x87Raised == 0) {
        report.breaches &= ~uint32_t{gate::kX87FlagsRaised};
    }
    if (report.mxcsrRaised == 0) {
        report.breaches &= ~uint32_t{gate::kMxcsrFlagsRaised};
    }
    for (const std::string& line : gate::BreachTexts(call, report)) {
        Say(Tag::kError, line);
        ++g_breaches;
    }
    return result;
}
const void* SlotOf(void* self, int slot) { return (*static_cast<void* const* const*>(self))[slot]; }
void* Entry(std::string_view call, EntryFunction entry) {
    return Gated(call, gate::GateCall::Cdecl(reinterpret_cast<const void*>(entry))).Pointer();
}
double ReadingOf(std::string_view call, void* self, int slot) {
    return Gated(call, gate::GateCall::Thiscall(SlotOf(self, slot), self).ReturningDouble()).st0;
}
void DeleteChannel(void* self) { Gated("the channel's deleting destructor", gate::GateCall::Thiscall(SlotOf(self, 0), self).Word(1)); }

std::string FileOf(HMODULE image) {
    std::wstring path(kLoadPathSize, L'\0');
    const unsigned long length = GetModuleFileNameW(image, path.data(), kLoadPathSize);
    if (length == 0 || length >= kLoadPathSize) {
        return {};
    }
    path.resize(length);
    return windows::Narrow(path);
}

LONG WINAPI OnCrash(EXCEPTION_POINTERS* pointers) {
    Crash crash;
    void* address = nullptr;
    if (pointers != nullptr && pointers->ExceptionRecord != nullptr) {
        crash.code = pointers->ExceptionRecord->ExceptionCode;
        address = pointers->ExceptionRecord->ExceptionAddress;
    }
    crash.address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
    HMODULE image = nullptr;
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<const char*>(address), &image) != 0 &&
        image != nullptr) {
        crash.base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(image));
        crash.file = FileOf(image);
        const bool module = image == g_module || SameModuleName(crash.file, g_modulePath);
        const bool engine = image == GetModuleHandleA(std::string(kEngineLibrary).c_str());
        crash.owner = module ? CodeOwner::kModule : engine ? CodeOwner::kEngineLibrary : CodeOwner::kOther;
    }
    Send(CrashRecord(crash));
    ExitProcess(kCrashed);
    return 1;
}

std::string SystemText(uint32_t error) {
    constexpr unsigned long kRoom = 1024;
    std::string text(kRoom, '\0');
    const unsigned long length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                                                0, text.data(), kRoom, nullptr);
    text.resize(length < kRoom ? length : 0);
    return text;
}

int32_t Int32At(const unsigned char* record, size_t at) {
    int32_t value;
    std::memcpy(&value, record + at, sizeof value);
    return value;
}

double Seconds(long long counts, long long frequency) {
    return static_cast<double>(counts) / static_cast<double>(frequency);
}

// A GUID's canonical text, from its Windows layout (Data1..Data3 little-endian, then Data4).
std::string GuidText(const unsigned char* guid) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    const auto put = [&](unsigned char byte) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    };
    for (int i : {3, 2, 1, 0, -1, 5, 4, -1, 7, 6, -1, 8, 9, -1, 10, 11, 12, 13, 14, 15}) {
        if (i < 0) {
            text += '-';
        } else {
            put(guid[i]);
        }
    }
    return text;
}

// A plug-in author's channel module, built on the timer's SDK: its own record, whose GUID names the
// file the engine looks for, and a channel made and deleted through the one slot every channel has.
int TryOtherChannel(const unsigned char* record, const std::string& typeName, EntryFunction initDll) {
    int problems = 0;
    const std::string guid = GuidText(record + kTypeGuidAt);
    const std::string file = g_modulePath.substr(g_modulePath.find_last_of("/\\") + 1);
    const bool named = !typeName.empty();
    const bool filed = SameModuleName(file, guid + ".dll");
    Say(named && filed ? Tag::kOk : Tag::kError,
        "GetType: the channel type \"" + typeName + "\", GUID " + guid +
            (filed ? ", the module's file name" : ", but the module's file is " + file + ": the engine looks for " +
                                                      guid + ".dll") +
            (named ? "" : "; the record has no type name"));
    problems += named && filed ? 0 : 1;
    Calling("InitDLL");
    void* self = Entry("InitDLL", initDll);
    if (self == nullptr) {
        Say(Tag::kError, "InitDLL returned no channel");
        return problems + 1;
    }
    Calling("the channel's deleting destructor");
    DeleteChannel(self);
    Say(Tag::kOk, "InitDLL: a channel of that type, deleted through its virtual destructor");
    return problems;
}

// High-resolution mode: GetTick's interval between two calls, the counter read around each.
bool ReadHighResolution(void* channel, double frequency) {
    LARGE_INTEGER ownFrequency{};
    ownFrequency.QuadPart = 1;
    QueryPerformanceFrequency(&ownFrequency);
    LARGE_INTEGER beforeFirst{};
    LARGE_INTEGER afterFirst{};
    LARGE_INTEGER beforeSecond{};
    LARGE_INTEGER afterSecond{};
    Calling("GetTick");
    QueryPerformanceCounter(&beforeFirst);
    ReadingOf("GetTick", channel, kGetTick);
    QueryPerformanceCounter(&afterFirst);
    SleepMilliseconds(kHighResolutionSleepMs);
    QueryPerformanceCounter(&beforeSecond);
    const double tick = ReadingOf("GetTick", channel, kGetTick);
    QueryPerformanceCounter(&afterSecond);
    const Reading counter{tick, Seconds(beforeSecond.QuadPart - afterFirst.QuadPart, ownFrequency.QuadPart),
                          Seconds(afterSecond.QuadPart - beforeFirst.QuadPart, ownFrequency.QuadPart),
                          kCounterAllowanceSeconds};
    const bool highResolution = frequency > 0.0 && Agrees(counter);
    Say(highResolution ? Tag::kOk : Tag::kError,
        "high-resolution mode: GetTick after Sleep(" + std::to_string(kHighResolutionSleepMs) + ") = " +
            Fixed(tick, 4) + " s " + AllowanceText(counter, "the performance counter", 4, "s") +
            ", counter frequency " + Fixed(frequency, 0) + " per s" +
            (highResolution ? "" : ": the module's clock runs at another rate than the system's"));

    return highResolution;
}

// Fast-timer mode: SetUseFastTimer restarts the reading, GetGoodTick gives the milliseconds since;
// the tick count is read around both. Differences of 32-bit tick counts are taken modulo 2^32, as
// the count wraps.
bool ReadFastTimer(void* channel) {
    Calling("SetUseFastTimer");
    const unsigned long beforeSet = GetTickCount();
    Gated("SetUseFastTimer", gate::GateCall::Thiscall(SlotOf(channel, kSetUseFastTimer), channel).Flag(true));
    const unsigned long afterSet = GetTickCount();
    SleepMilliseconds(kFastTimerSleepMs);
    Calling("GetGoodTick");
    const unsigned long beforeGood = GetTickCount();
    const double milliseconds = ReadingOf("GetGoodTick", channel, kGetGoodTick);
    const unsigned long afterGood = GetTickCount();
    const Reading ticks{milliseconds, static_cast<double>(static_cast<uint32_t>(beforeGood - afterSet)),
                        static_cast<double>(static_cast<uint32_t>(afterGood - beforeSet)), kTickCountAllowanceMs};
    const bool fast = Agrees(ticks);
    Say(fast ? Tag::kOk : Tag::kError,
        "fast-timer mode: GetGoodTick after Sleep(" + std::to_string(kFastTimerSleepMs) + ") = " +
            Fixed(milliseconds, 0) + " ms " + AllowanceText(ticks, "the tick count", 0, "ms") +
            (fast ? "" : ": the module's clock runs at another rate than the system's"));

    return fast;
}

// The channel's readings against the trial's own clocks; another channel module's channel is only
// made and deleted. The problems found.
int TryChannel(EntryFunction getType, EntryFunction initDll) {
    Calling("GetType");
    const auto* record = static_cast<const unsigned char*>(Entry("GetType", getType));
    if (record == nullptr) {
        Say(Tag::kError, "GetType returned no channel type record");
        return 1;
    }
    static const unsigned char kGuid[16] = ZEM_HIGHSPEEDTIMER_GUID_BYTES;
    const std::string typeName(reinterpret_cast<const char*>(record + kTypeNameAt),
                               strnlen(reinterpret_cast<const char*>(record + kTypeNameAt), kTypeNameRoom - 1));
    const bool guid = std::memcmp(record + kTypeGuidAt, kGuid, sizeof kGuid) == 0;
    const bool name = typeName == ZEM_HIGHSPEEDTIMER_TYPE_NAME;
    if (!name && !guid) {
        return TryOtherChannel(record, typeName, initDll);
    }
    const int32_t numberA = Int32At(record, kTypeNumberAAt);
    const int32_t numberB = Int32At(record, kTypeNumberBAt);
    const bool recordOk = name && guid && numberA == 0 && numberB == 1;
    Say(recordOk ? Tag::kOk : Tag::kError, "GetType: \"" + typeName + "\", GUID " +
                                               (guid ? ZEM_HIGHSPEEDTIMER_GUID_TEXT : "WRONG") + ", numbers " +
                                               std::to_string(numberA) + " and " + std::to_string(numberB));
    int problems = recordOk ? 0 : 1;

    Calling("InitDLL");
    void* self = Entry("InitDLL", initDll);
    if (self == nullptr) {
        Say(Tag::kError, "InitDLL returned no channel");
        return problems + 1;
    }
    Calling("GetFreqency");
    const double frequency = ReadingOf("GetFreqency", self, kGetFreqency);
    const bool highResolution = ReadHighResolution(self, frequency);
    const bool fast = ReadFastTimer(self);
    Calling("the channel's deleting destructor");
    DeleteChannel(self);
    return problems + (highResolution ? 0 : 1) + (fast ? 0 : 1);
}

TrialResult TryTheModule(const std::string& modulePath, const std::string& engineFolder) {
    std::wstring fullModule(kLoadPathSize, L'\0');
    const unsigned long length =
        GetFullPathNameW(windows::Widen(modulePath).c_str(), kLoadPathSize, fullModule.data(), nullptr);
    fullModule.resize(length < kLoadPathSize ? length : 0);
    g_modulePath = fullModule.empty() ? modulePath : windows::Narrow(fullModule);
    std::wstring wideEngine(kLoadPathSize, L'\0');
    Calling("load");
    g_module = LoadBoundToEngineW(windows::Widen(modulePath).c_str(), windows::Widen(engineFolder).c_str(),
                                  wideEngine.data());
    if (g_module == nullptr) {
        const uint32_t error = GetLastError();
        Say(Tag::kError, LoadFailureText(error, modulePath, engineFolder, SystemText(error)));
        return TrialResult::kFailed;
    }
    wideEngine.resize(std::wcslen(wideEngine.c_str()));
    const std::string engine = windows::Narrow(wideEngine);
    HMODULE core = GetModuleHandleA(std::string(kEngineLibrary).c_str());
    const std::string bound = core == nullptr ? std::string() : LoadedFileAsPath(FileOf(core));
    int problems = 0;
    // The same folder however either is spelled (\\?\, '/', case, short names): by its identity.
    if (bound.empty() || !windows::SameFile(FolderOf(bound), engine)) {
        Say(Tag::kError, "the module bound to " + (bound.empty() ? std::string("no core library") : bound) +
                             ", not to the engine folder's " + std::string(kEngineLibrary));
        ++problems;
    } else {
        Say(Tag::kOk, "the module loaded with " + bound);
        auto getType = reinterpret_cast<EntryFunction>(FindModuleEntry(g_module, "GetType"));
        auto initDll = reinterpret_cast<EntryFunction>(FindModuleEntry(g_module, "InitDLL"));
        if (getType == nullptr || initDll == nullptr) {
            Say(Tag::kError, std::string("the loaded module exports no ") + (getType == nullptr ? "GetType" : "InitDLL"));
            ++problems;
        } else {
            problems += TryChannel(getType, initDll);
        }
    }
    problems += g_breaches;
    Calling("unload");
    CloseModule(g_module);
    g_module = nullptr;
    if (problems == 0) {
        Say(Tag::kOk, "channel deleted, module unloaded");
        return TrialResult::kPassed;
    }
    return TrialResult::kFailed;
}

}  // namespace

int RunTrialChild(const std::vector<std::string>& arguments) {
    uintptr_t pipe = 0;
    if (arguments.size() != 3) {
        return kBadArguments;
    }
    const std::string& handle = arguments[2];
    const auto [end, error] = std::from_chars(handle.data(), handle.data() + handle.size(), pipe);
    if (error != std::errc() || end != handle.data() + handle.size() || pipe == 0) {
        return kBadArguments;
    }
    g_pipe = reinterpret_cast<HANDLE>(pipe);
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);  // no dialogs
    windows::EndWithParent(1);
    SetUnhandledExceptionFilter(OnCrash);
    Send(EndRecord(TryTheModule(arguments[0], arguments[1])));
    CloseHandle(g_pipe);
    return 0;
}

}  // namespace hst::check
