// The demo host: loads the HighSpeedTimer module by its file name as the engine does, prints the
// channel type record, and drives timer channels through a few seconds of frames in both modes.
//
// It uses three channels, one per purpose, because all readers of one channel share its last
// reading: a frame timer (GetTick), a clock (GetTime, SyncTime) and an interval test
// (GetIfTimeHasPassed).
#include "HighSpeedTimerPlugin.h"
#include "HostProgram.h"
#include "LoadDiagnosis.h"
#include "Zem_HighSpeedTimer.h"

// A named namespace, not an anonymous one: see HostProgram.h.
namespace hst_demo {

struct Options {
    const char* modulePath = nullptr;
    double interval = 0.5;      // seconds
    double duration = 2.0;      // seconds per mode
    double frameMs = 16.0;      // sleep per frame
    bool highResolution = true;
    bool fast = true;
};

// The ranges each option accepts, as --help and the errors state them.
struct Range {
    double low;
    double high;
    bool whole;  // whole numbers only: the system sleeps in whole milliseconds
};
constexpr Range kIntervalRange = {0.0, 3600.0, false};
constexpr Range kDurationRange = {0.01, 3600.0, false};
constexpr Range kFrameRange = {1.0, 1000.0, true};

// Every option and what it takes, for the errors.
struct OptionInfo {
    const char* name;
    const char* takes;
};
constexpr OptionInfo kOptions[] = {
    {"--module", "the path of the module's DLL"},
    {"--interval", "a decimal number of seconds from 0 to 3600"},
    {"--duration", "a decimal number of seconds from 0.01 to 3600"},
    {"--frame-ms", "a decimal number of whole milliseconds from 1 to 1000"},
    {"--mode", "hires, fast or both"},
};

#if defined(_WIN32)
constexpr char kBinFolder[] = "..\\bin\\";
#else
constexpr char kBinFolder[] = "../bin/";
#endif

void PrintUsage() {
    printf("usage: hst_demo [options]\n"
           "  --module PATH     module to load (default: the one beside this program, else in %s:\n"
           "                    %s)\n"
           "  --interval SEC    interval for GetIfTimeHasPassed, 0 to 3600 seconds (default 0.5)\n"
           "  --duration SEC    frames to run in each mode, 0.01 to 3600 seconds (default 2)\n"
           "  --frame-ms MS     sleep per frame, whole milliseconds from 1 to 1000 (default 16)\n"
           "  --mode MODE       hires, fast or both (default both)\n"
           "  --help, -h, /?    this text\n"
           "Options take their value after a space or an '=' (--duration=1). Numbers are decimal: digits\n"
           "with an optional point (0.25, 16), no exponent or hexadecimal.\n",
           kBinFolder, ModuleFileName());
}

// One rule on every system, since C libraries' strtod differ in what they take besides decimals
// (hexadecimal, infinity, leading spaces): an optional sign, then digits with at most one point,
// at least one digit. At most 15 significant digits and 15 after the point, so the digits form an
// exact integer and one division by an exact power of ten rounds the value as strtod would.
bool ParseDecimal(const char* text, double* value) {
    constexpr int kMaxDigits = 15;
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        ++text;
    }
    double digits = 0.0;
    int significant = 0;
    int decimals = 0;
    bool point = false;
    bool any = false;
    for (; *text != '\0'; ++text) {
        if (*text == '.' && !point) {
            point = true;
            continue;
        }
        if (*text < '0' || *text > '9') {
            return false;
        }
        any = true;
        significant += (significant > 0 || *text != '0') ? 1 : 0;
        decimals += point ? 1 : 0;
        if (significant > kMaxDigits || decimals > kMaxDigits) {
            return false;
        }
        digits = digits * 10.0 + static_cast<double>(*text - '0');
    }
    if (!any) {
        return false;
    }
    double scale = 1.0;
    for (int i = 0; i < decimals; ++i) {
        scale *= 10.0;
    }
    *value = digits == 0.0 ? 0.0 : (negative ? -digits : digits) / scale;
    return true;
}

bool ParseNumber(const char* text, const Range& range, double* value) {
    double parsed = 0.0;
    if (!ParseDecimal(text, &parsed) || !(parsed >= range.low) || parsed > range.high ||
        (range.whole && parsed != static_cast<double>(static_cast<long>(parsed)))) {
        return false;
    }
    *value = parsed;
    return true;
}

bool IsHelp(const char* argument) {
    return strcmp(argument, "--help") == 0 || strcmp(argument, "-h") == 0 || strcmp(argument, "/?") == 0;
}

// 0: run; 1: done (help shown); 2: bad usage.
int ParseOptions(int argc, char** argv, Options* options) {
    static char split[256];
    for (int i = 1; i < argc; ++i) {
        const char* option = argv[i];
        const char* value = nullptr;
        if (IsHelp(option)) {
            PrintUsage();
            return 1;
        }
        // --name=value: the name, up to the first '=', into a buffer of its own; the value is the
        // rest, '=' and all (a path may hold one).
        const char* equals = nullptr;
        if (option[0] == '-' && option[1] == '-') {
            for (const char* c = option; *c != '\0' && equals == nullptr; ++c) {
                equals = *c == '=' ? c : nullptr;
            }
        }
        if (equals != nullptr && static_cast<size_t>(equals - option) < sizeof split) {
            const size_t length = static_cast<size_t>(equals - option);
            for (size_t c = 0; c < length; ++c) {
                split[c] = option[c];
            }
            split[length] = '\0';
            option = split;
            value = equals + 1;
        } else if (i + 1 < argc) {
            value = argv[++i];
        }
        const OptionInfo* info = nullptr;
        for (const OptionInfo& known : kOptions) {
            info = info == nullptr && strcmp(option, known.name) == 0 ? &known : info;
        }
        if (info == nullptr) {
            PrintError("hst_demo: unknown option %s (hst_demo --help lists them)\n", option);
            return 2;
        }
        if (value == nullptr || value[0] == '\0') {
            PrintError("hst_demo: %s needs a value: %s\n", option, info->takes);
            return 2;
        }
        bool ok = true;
        if (strcmp(option, "--module") == 0) {
            if (IsFolder(value)) {
                PrintError("hst_demo: --module %s names a folder: give the path of the module's DLL in it (%s)\n",
                           value, ModuleFileName());
                return 2;
            }
            options->modulePath = value;
        } else if (strcmp(option, "--interval") == 0) {
            ok = ParseNumber(value, kIntervalRange, &options->interval);
        } else if (strcmp(option, "--duration") == 0) {
            ok = ParseNumber(value, kDurationRange, &options->duration);
        } else if (strcmp(option, "--frame-ms") == 0) {
            ok = ParseNumber(value, kFrameRange, &options->frameMs);
        } else if (strcmp(option, "--mode") == 0) {
            options->highResolution = strcmp(value, "hires") == 0 || strcmp(value, "both") == 0;
            options->fast = strcmp(value, "fast") == 0 || strcmp(value, "both") == 0;
            ok = options->highResolution || options->fast;
        }
        if (!ok) {
            PrintError("hst_demo: bad value for %s: %s: %s\n", option, value, info->takes);
            return 2;
        }
    }
    return 0;
}

// Why the record GetType returned cannot be read as a channel type record; null when it can. The
// record is checked before any of it is read: a module that is not a channel module may return
// anything.
const char* RecordFault(const ChannelType* record) {
    if (record == nullptr) {
        return "its GetType returned no record (a null pointer)";
    }
    if (!CanReadMemory(record, sizeof *record)) {
        return "the record its GetType returned cannot be read";
    }
    for (char c : record->TypeName) {
        if (c == '\0') {
            return nullptr;
        }
    }
    return "the type name in the record its GetType returned has no terminating zero within its 80 bytes";
}

void PrintRecord(const ChannelType& record) {
    const ChannelTypeGuid& g = record.TypeGuid;
    printf("channel type record at %p\n", static_cast<const void*>(&record));
    printf("  name    \"%s\"\n", record.TypeName);
    printf("  GUID    %08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X\n",
           static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
           g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    bool same = true;
    const unsigned char* a = reinterpret_cast<const unsigned char*>(&record.TypeGuid);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&record.SecondTypeGuid);
    for (int i = 0; i < 16; ++i) {
        same = same && a[i] == b[i];
    }
    printf("  second GUID %s\n", same ? "the same" : "DIFFERENT");
    printf("  numbers %ld and %ld\n", static_cast<long>(record.TypeNumberA), static_cast<long>(record.TypeNumberB));
}

void RunFrames(const Options& options, bool fastMode, Zem_HighSpeedTimer* frameTimer,
               Zem_HighSpeedTimer* clock, Zem_HighSpeedTimer* interval) {
    frameTimer->SetUseFastTimer(fastMode);
    clock->SetUseFastTimer(fastMode);
    interval->SetUseFastTimer(fastMode);
    const double frequency = clock->GetFreqency();
    // In fast-timer mode the clock gathers raw milliseconds; start it from 0 so it reads as such.
    clock->SyncTime(0.0);
    // A switch converts nothing, so the interval test would start with the other mode's counts.
    // A negative interval always passes and so empties the accumulator: each mode starts afresh.
    interval->GetIfTimeHasPassed(-1.0);
    printf("\n%s mode: frames of %.0f ms for %.2f s, interval %g s\n", fastMode ? "fast-timer" : "high-resolution",
           options.frameMs, options.duration, options.interval);
    // Each column in the unit it shows; GetTick's own unit differs by mode.
    printf("  frame:clock +tick: the clock (GetTime%s) in %s, each frame's GetTick (%s) shown in ms\n",
           fastMode ? ", undivided counts" : "", fastMode ? "ms" : "s", fastMode ? "ms / counter frequency" : "seconds");
    // Fast-timer mode counts milliseconds divided by the counter frequency (the engine's own
    // arithmetic), so the same interval in seconds is asked for as seconds x 1000 / frequency.
    const double asked = fastMode ? options.interval * 1000.0 / frequency : options.interval;
    if (fastMode) {
        printf("  (this mode counts ms / counter frequency, so %g s is asked for as %g)\n", options.interval, asked);
    }

    const int counted = static_cast<int>(options.duration * 1000.0 / options.frameMs);
    const int frames = counted > 0 ? counted : 1;
    bool synced = false;
    int column = 0;
    for (int frame = 1; frame <= frames; ++frame) {
        SleepMilliseconds(static_cast<unsigned>(options.frameMs));
        const double tick = frameTimer->GetTick();
        const double time = clock->GetTime();
        // tick is seconds, or ms / frequency: either way back to milliseconds for display.
        const double tickMs = fastMode ? tick * frequency : tick * 1000.0;
        printf(fastMode ? " %4d:%6.0fms +%2.0fms" : " %4d:%7.3fs +%4.1fms", frame, time, tickMs);
        if (++column == 5) {
            printf("\n");
            column = 0;
        }
        if (interval->GetIfTimeHasPassed(asked)) {
            printf("%s  -> interval %g passed at frame %d\n", column != 0 ? "\n" : "", options.interval, frame);
            column = 0;
        }
        if (!fastMode && !synced && frame * 2 >= frames) {
            clock->SyncTime(100.0);
            printf("%s  -> SyncTime(100): the clock goes on from 100 s\n", column != 0 ? "\n" : "");
            column = 0;
            synced = true;
        }
    }
    if (column != 0) {
        printf("\n");
    }
    printf("  GetUndevidedTime %.0f ticks = %.3f s of counter\n", clock->GetUndevidedTime(),
           clock->GetUndevidedTime() / frequency);
}

}  // namespace hst_demo

int main(int argc, char** argv) {
    using namespace hst_demo;
    Utf8Arguments(&argc, &argv);  // a module's folder may be named in any letters
    Options options;
    const int parsed = ParseOptions(argc, argv, &options);
    if (parsed != 0) {
        return parsed == 1 ? 0 : 2;
    }
    const char* path = options.modulePath != nullptr ? options.modulePath : DefaultModulePath();

    ModuleHandle module = OpenModuleWithItsFolder(path);
    if (module == nullptr) {
        PrintError("hst_demo: cannot load the module %s: %s\n", path, LastModuleError(path));
        ExplainLoadFailure(path);
        return 1;
    }
    GetTypeFunction getType = reinterpret_cast<GetTypeFunction>(FindModuleEntry(module, "GetType"));
    InitDllFunction initDll = reinterpret_cast<InitDllFunction>(FindModuleEntry(module, "InitDLL"));
    if (getType == nullptr || initDll == nullptr) {
        PrintError("hst_demo: %s is not a channel module: it has no %s\n", path,
               getType == nullptr ? "GetType" : "InitDLL");
        CloseModule(module);
        return 1;
    }
    printf("loaded %s\n", path);
    if (const char* core = LoadedCoreLibrary()) {
        printf("core library: %s\n", core);
    }
    NoteDllsNotUsed(module);
    const ChannelType* record = getType();
    if (const char* fault = RecordFault(record)) {
        PrintError("hst_demo: %s is not a channel module: %s\n", path, fault);
        CloseModule(module);
        return 1;
    }
    PrintRecord(*record);

    Kro_Channel* channels[3] = {initDll(), initDll(), initDll()};
    if (channels[0] == nullptr || channels[1] == nullptr || channels[2] == nullptr) {
        PrintError("hst_demo: InitDLL returned no channel\n");
        for (Kro_Channel* channel : channels) {
            delete channel;
        }
        CloseModule(module);
        return 1;
    }
    Zem_HighSpeedTimer* frameTimer = static_cast<Zem_HighSpeedTimer*>(channels[0]);
    Zem_HighSpeedTimer* clock = static_cast<Zem_HighSpeedTimer*>(channels[1]);
    Zem_HighSpeedTimer* interval = static_cast<Zem_HighSpeedTimer*>(channels[2]);
    printf("three channels created; counter frequency %.0f ticks per second\n", clock->GetFreqency());

    if (options.highResolution) {
        RunFrames(options, false, frameTimer, clock, interval);
    }
    if (options.fast) {
        RunFrames(options, true, frameTimer, clock, interval);
    }

    for (Kro_Channel* channel : channels) {
        delete channel;  // through the virtual destructor, back to the runtime's heap
    }
    CloseModule(module);
    printf("\nchannels deleted, module unloaded\n");
    return 0;
}
