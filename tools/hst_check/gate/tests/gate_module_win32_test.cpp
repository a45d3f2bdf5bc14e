// A module's calls through the call gate under Windows (Wine), from a 32-bit caller under the
// control word an MSVC-built engine runs with: GetType, InitDLL and every timer operation of the
// channel it gives, in both modes, and its deleting destructor. It makes them on this module and
// then on another build of it, each loaded bound to the engine folder and unloaded before the next
// loads. This module breaks no rule of the conventions. What the other breaks is printed as the
// gate names it and must be the one breach the command line names, in the operation it names and
// nowhere else; with none named, no breach anywhere.
//
// Of the status flags, a breach is one this module raises in neither unit in that operation: an
// engine's MSVC runtime reports the x87's and MXCSR's flags together (_statusfp on x86), so a build
// that divides on the x87 unit where this module divides in SSE (the precision flag in the x87
// status word, not in MXCSR) raises nothing new.
//
//   hst_gate_module_test ENGINE_FOLDER THIS_MODULE OTHER_MODULE [OPERATION BREACH]
//
// BREACH: EBX, ESI, EDI, EBP, stack-pointer, direction-flag, x87-values-left, no-x87-result,
// x87-control, x87-flags, mxcsr-control or mxcsr-flags.
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "BoundLoad.h"
#include "CallGate.h"
#include "HexText.h"
#include "HostProgram.h"
#include "RawChannel.h"
#include "WideText.h"
#include "WindowsHeaders.h"

namespace gate_module_test {

using namespace hst::gate;

int g_passed = 0;
int g_failed = 0;

void Check(bool ok, const std::string& what) {
    if (ok) {
        ++g_passed;
    } else {
        ++g_failed;
        std::printf("FAILED %s\n", what.c_str());
    }
}

struct Named {
    const char* name;
    Breach breach;
};
constexpr Named kBreaches[] = {
    {"EBX", kEbxChanged},
    {"ESI", kEsiChanged},
    {"EDI", kEdiChanged},
    {"EBP", kEbpChanged},
    {"stack-pointer", kStackPointer},
    {"direction-flag", kDirectionFlag},
    {"x87-values-left", kX87ValuesLeft},
    {"no-x87-result", kNoX87Result},
    {"x87-control", kX87ControlChanged},
    {"x87-flags", kX87FlagsRaised},
    {"mxcsr-control", kMxcsrControlChanged},
    {"mxcsr-flags", kMxcsrFlagsRaised},
};
constexpr uint32_t kFlagBreaches = kX87FlagsRaised | kMxcsrFlagsRaised;

// One call the module answered: the operation's name and what the gate found.
struct Observed {
    std::string operation;
    GateResult result;
};

std::string Hex(uint32_t value) { return hst::HexText(value, 8); }

// The calls on one module; empty when it does not load or gives no channel (a failed check says so).
std::vector<Observed> Calls(const std::string& engineFolder, const std::string& modulePath, const char* which) {
    std::vector<Observed> calls;
    wchar_t engine[kLoadPathSize] = {};
    const std::wstring module = hst::windows::Widen(modulePath);
    const std::wstring folder = hst::windows::Widen(engineFolder);
    ModuleHandle handle = LoadBoundToEngineW(module.c_str(), folder.c_str(), engine);
    Check(handle != nullptr, std::string(which) + " loads: " + modulePath);
    if (handle == nullptr) {
        return calls;
    }
    const void* getType = FindModuleEntry(handle, "GetType");
    const void* initDll = FindModuleEntry(handle, "InitDLL");
    Check(getType != nullptr && initDll != nullptr, std::string(which) + " exports GetType and InitDLL");
    if (getType == nullptr || initDll == nullptr) {
        CloseModule(handle);
        return calls;
    }
    const auto call = [&calls](const char* operation, const GateCall& gateCall) {
        calls.push_back({operation, CallGate(gateCall)});
        return calls.back().result;
    };
    call("GetType", GateCall::Cdecl(getType));
    void* self = call("InitDLL", GateCall::Cdecl(initDll)).Pointer();
    Check(self != nullptr, std::string(which) + ": InitDLL gives a channel");
    if (self != nullptr) {
        void** slots = RawChannel{self}.vtable();
        const auto method = [&](Slot slot) { return GateCall::Thiscall(slots[slot], self); };
        // Twice in each mode: a value left behind or a flag raised shows in every call, not only in
        // the first.
        for (const bool fast : {false, true}) {
            call("SetUseFastTimer", method(kSetUseFastTimer).Flag(fast));
            for (int round = 0; round < 2; ++round) {
                call("GetTick", method(kGetTick).ReturningDouble());
                call("GetGoodTick", method(kGetGoodTick).ReturningDouble());
                call("GetTime", method(kGetTime).ReturningDouble());
                call("SyncTime", method(kSyncTime).Double(2.5));
                call("GetIfTimeHasPassed", method(kGetIfTimeHasPassed).Double(0.0));
                call("GetIfTimeHasPassed", method(kGetIfTimeHasPassed).Double(1e9));
                call("ResetTimer", method(kResetTimer));
                call("GetUndevidedTime", method(kGetUndevidedTime).ReturningDouble());
                call("GetFreqency", method(kGetFreqency).ReturningDouble());
            }
        }
        call("the deleting destructor", method(static_cast<Slot>(0)).Word(1));
    }
    CloseModule(handle);
    // Both modules have one file name: the other must not find this one still loaded.
    Check(GetModuleHandleA(ModuleFileName()) == nullptr, std::string(which) + " is unloaded after FreeLibrary");
    return calls;
}

int Run(const std::vector<std::string>& arguments) {
    if (arguments.size() != 3 && arguments.size() != 5) {
        std::printf("usage: hst_gate_module_test ENGINE_FOLDER THIS_MODULE OTHER_MODULE [OPERATION BREACH]\n");
        return 2;
    }
    std::string expectedOperation;
    uint32_t expected = 0;
    if (arguments.size() == 5) {
        expectedOperation = arguments[3];
        for (const Named& named : kBreaches) {
            expected = arguments[4] == named.name ? named.breach : expected;
        }
        if (expected == 0) {
            std::printf("hst_gate_module_test: no breach is called %s\n", arguments[4].c_str());
            return 2;
        }
    }

    const std::vector<Observed> ours = Calls(arguments[0], arguments[1], "this module");
    // The flags this module raises in each operation, in either unit; the x87's stack fault
    // (bit 6) is never one.
    std::map<std::string, uint8_t> raised;
    int oursBroken = 0;
    for (const Observed& observed : ours) {
        const GateReport& report = observed.result.report;
        raised[observed.operation] |= (report.x87Raised | report.mxcsrRaised) & 0x3F;
        if ((report.breaches & ~kFlagBreaches) != 0) {
            ++oursBroken;
            for (const std::string& text : BreachTexts(observed.operation, report)) {
                std::printf("FAILED this module: %s\n", text.c_str());
            }
        }
    }
    Check(!ours.empty() && oursBroken == 0,
          "this module: " + std::to_string(ours.size()) + " calls, " + std::to_string(oursBroken) + " breaking a rule");
    // The calls reach the module and come back with its results: its counter's frequency in ST0.
    double frequency = 0.0;
    for (const Observed& observed : ours) {
        frequency = observed.operation == "GetFreqency" ? observed.result.st0 : frequency;
    }
    Check(frequency > 0.0, "this module: GetFreqency gives the counter's frequency in ST0, " +
                               std::to_string(frequency));
    if (!ours.empty() && oursBroken == 0) {
        std::printf("this module: %zu calls, none breaking a rule\n", ours.size());
    }

    const std::vector<Observed> other = Calls(arguments[0], arguments[2], "the other module");
    std::set<std::string> printed;
    int expectedSeen = 0;
    int elsewhere = 0;
    for (const Observed& observed : other) {
        GateReport report = observed.result.report;
        const uint8_t own = raised[observed.operation];
        report.x87Raised = static_cast<uint8_t>(report.x87Raised & ~own);
        report.mxcsrRaised = static_cast<uint8_t>(report.mxcsrRaised & ~own);
        if (report.x87Raised == 0) {
            report.breaches &= ~static_cast<uint32_t>(kX87FlagsRaised);
        }
        if (report.mxcsrRaised == 0) {
            report.breaches &= ~static_cast<uint32_t>(kMxcsrFlagsRaised);
        }
        for (const std::string& text : BreachTexts(observed.operation, report)) {
            if (printed.insert(text).second) {
                std::printf("%s\n", text.c_str());
            }
        }
        if (observed.operation == expectedOperation) {
            ++expectedSeen;
            Check(report.breaches == expected, "the other module: " + observed.operation + " breaks " +
                                                   Hex(report.breaches) + ", expected " + Hex(expected));
        } else if (report.breaches != 0) {
            ++elsewhere;
            Check(false, "the other module: " + observed.operation + " breaks " + Hex(report.breaches) +
                             (expected == 0 ? ", expected nothing" : ", expected only in " + expectedOperation));
        }
    }
    Check(!other.empty(), "the other module: its calls were made");
    Check(expected == 0 || expectedSeen > 0, "the other module: " + expectedOperation + " was called");
    if (expected == 0) {
        std::printf("the other module: %zu calls, none expected to break a rule\n", other.size());
    } else {
        std::printf("the other module: %zu calls, %d of them %s\n", other.size(), expectedSeen,
                    expectedOperation.c_str());
    }
    std::printf("%d passed, %d failed\n", g_passed, g_failed);
    return g_failed == 0 && g_passed > 0 ? 0 : 1;
}

}  // namespace gate_module_test

int wmain(int argc, wchar_t** argv) {
    // The control word an MSVC-built engine runs under (53-bit precision), not mingw-w64's.
    const uint16_t engine = 0x027F;
    asm volatile("fldcw %0" : : "m"(engine));
    return gate_module_test::Run(hst::windows::Arguments(argc, argv));
}
