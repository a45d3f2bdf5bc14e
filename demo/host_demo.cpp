// The demo host: loads the HighSpeedTimer module by its file name as the engine does, prints the
// channel type record, and drives timer channels through a few seconds of frames in both modes.
//
// It uses three channels, one per purpose, because all readers of one channel share its last
// reading: a frame timer (GetTick), a clock (GetTime, SyncTime) and an interval test
// (GetIfTimeHasPassed).
#include "HighSpeedTimerPlugin.h"
#include "HostProgram.h"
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

void PrintUsage() {
    printf("usage: hst_demo [options]\n"
           "  --module PATH     module to load (default: %s beside this program)\n"
           "  --interval SEC    interval for GetIfTimeHasPassed (default 0.5)\n"
           "  --duration SEC    frames to run in each mode, in seconds (default 2)\n"
           "  --frame-ms MS     sleep per frame in milliseconds (default 16)\n"
           "  --mode MODE       hires, fast or both (default both)\n"
           "  --help            this text\n",
           ModuleFileName());
}

bool ParseNumber(const char* text, double minimum, double* value) {
    char* end = nullptr;
    const double parsed = strtod(text, &end);
    if (end == text || *end != '\0' || !(parsed >= minimum) || parsed > 1e6) {
        return false;
    }
    *value = parsed;
    return true;
}

// 0: run; 1: done (help shown); 2: bad usage.
int ParseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; i += 2) {
        const char* option = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (strcmp(option, "--help") == 0 || strcmp(option, "-h") == 0) {
            PrintUsage();
            return 1;
        }
        bool ok = value != nullptr;
        if (ok && strcmp(option, "--module") == 0) {
            options->modulePath = value;
        } else if (ok && strcmp(option, "--interval") == 0) {
            ok = ParseNumber(value, -1e6, &options->interval);
        } else if (ok && strcmp(option, "--duration") == 0) {
            ok = ParseNumber(value, 0.0, &options->duration);
        } else if (ok && strcmp(option, "--frame-ms") == 0) {
            ok = ParseNumber(value, 1.0, &options->frameMs);
        } else if (ok && strcmp(option, "--mode") == 0) {
            options->highResolution = strcmp(value, "hires") == 0 || strcmp(value, "both") == 0;
            options->fast = strcmp(value, "fast") == 0 || strcmp(value, "both") == 0;
            ok = options->highResolution || options->fast;
        } else {
            ok = false;
        }
        if (!ok) {
            printf("hst_demo: bad option or value: %s %s\n", option, value != nullptr ? value : "");
            PrintUsage();
            return 2;
        }
    }
    return 0;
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
    printf("\n%s mode: %s, frames of %.0f ms for %.1f s, interval %g\n",
           fastMode ? "fast-timer" : "high-resolution",
           fastMode ? "time in milliseconds, tick in ms / counter frequency"
                    : "time and tick in seconds",
           options.frameMs, options.duration, options.interval);
    if (fastMode) {
        printf("  (the interval is compared with ms / counter frequency: %g means %.0f ms here)\n",
               options.interval, options.interval * frequency);
    }

    const int frames = static_cast<int>(options.duration * 1000.0 / options.frameMs);
    bool synced = false;
    int column = 0;
    for (int frame = 1; frame <= frames; ++frame) {
        SleepMilliseconds(static_cast<unsigned>(options.frameMs));
        const double tick = frameTimer->GetTick();
        const double time = clock->GetTime();
        // tick is seconds, or ms / frequency: either way back to milliseconds for display.
        const double tickMs = fastMode ? tick * frequency : tick * 1000.0;
        printf(fastMode ? " %4d:%6.0fms +%2.0f" : " %4d:%7.3fs +%4.1f", frame, time, tickMs);
        if (++column == 5) {
            printf("\n");
            column = 0;
        }
        if (interval->GetIfTimeHasPassed(options.interval)) {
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
    Options options;
    const int parsed = ParseOptions(argc, argv, &options);
    if (parsed != 0) {
        return parsed == 1 ? 0 : 2;
    }
    const char* path = options.modulePath != nullptr ? options.modulePath : DefaultModulePath();

    ModuleHandle module = OpenModule(path);
    if (module == nullptr) {
        printf("hst_demo: cannot load the module %s: %s\n", path, LastModuleError());
        return 1;
    }
    GetTypeFunction getType = reinterpret_cast<GetTypeFunction>(FindModuleEntry(module, "GetType"));
    InitDllFunction initDll = reinterpret_cast<InitDllFunction>(FindModuleEntry(module, "InitDLL"));
    if (getType == nullptr || initDll == nullptr) {
        printf("hst_demo: %s is not a channel module: it has no %s\n", path,
               getType == nullptr ? "GetType" : "InitDLL");
        CloseModule(module);
        return 1;
    }
    printf("loaded %s\n", path);
    PrintRecord(*getType());

    Kro_Channel* channels[3] = {initDll(), initDll(), initDll()};
    if (channels[0] == nullptr || channels[1] == nullptr || channels[2] == nullptr) {
        printf("hst_demo: InitDLL returned no channel\n");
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
