#!/usr/bin/env python3
"""Turns a Google Benchmark JSON run of hst_bench into the README's table of ratios.

Usage: report.py RUN.json   (run with --benchmark_repetitions=N --benchmark_format=json)
Medians over the repetitions; every operation is compared with its floor (the same work written
inline on our platform layer), with the direct floor (the same work written on clock_gettime, as a
user would), with the raw read alone, and with steady_clock computing the same delta. The paired
table gives each reader against its direct floor and against that floor behind a virtual call, in
rounds taken in turn (medians of the rounds' ratios, then the median over the repetitions), and
whether each reader meets its goal against that virtual floor. The goals are reported, never
enforced: a benchmark is no test.
"""
import json
import statistics
import sys


# The goals against the virtual floor, the least any reading reached through the host's virtual
# table costs: high-resolution readers within a ratio, fast-timer readers within a few ns.
GOAL_RATIO_HIGH_RESOLUTION = 1.03
GOAL_NS_FAST_TIMER = 1.5


def goal(fast, ratio, difference_ns):
    """The goal's text for one reader and mode, and whether it is met."""
    if fast:
        met = difference_ns <= GOAL_NS_FAST_TIMER
        return f"within {GOAL_NS_FAST_TIMER} ns: {'met' if met else 'NOT met'}", met
    met = ratio <= GOAL_RATIO_HIGH_RESOLUTION
    return f"within {GOAL_RATIO_HIGH_RESOLUTION}: {'met' if met else 'NOT met'}", met


PAIRED_COUNTERS = ("reader_ns", "direct_floor_ns", "virtual_floor_ns", "vs_direct_floor", "vs_virtual_floor")


def medians(path):
    with open(path) as f:
        run = json.load(f)
    times = {}
    for b in run["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        times.setdefault(b["run_name"], []).append(b["real_time"])
        for counter in PAIRED_COUNTERS:
            if counter in b:
                times.setdefault(f"{b['run_name']}:{counter}", []).append(b[counter])
    return {name: statistics.median(values) for name, values in times.items()}


def main():
    m = medians(sys.argv[1])
    raw = {0: m["BM_Raw_QueryPerformanceCounter"], 1: m["BM_Raw_GetTickCount"]}
    steady = m["BM_Raw_SteadyClockDeltaSeconds"]
    floors = {"GetGoodTick": "GoodTick", "GetTick": "Tick", "GetTime": "Time",
              "GetIfTimeHasPassed": "IfTimeHasPassed"}
    print("| operation | mode | ns per call | floor ns | vs floor | direct floor ns | vs direct floor "
          "| vs raw read | vs steady_clock delta |")
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|")
    for op in ["GetGoodTick", "GetTick", "GetTime", "GetIfTimeHasPassed", "SyncTime",
               "GetUndevidedTime", "GetFreqency"]:
        for fast in (0, 1):
            t = m[f"BM_Channel_{op}/fast:{fast}"]
            mode = "fast-timer" if fast else "high-resolution"
            if op in floors:
                floor = m[f"BM_Floor<FloorOp::{floors[op]}>/fast:{fast}"]
                direct = m[f"BM_DirectFloor<FloorOp::{floors[op]}>/fast:{fast}"]
                row = [f"{floor:.2f}", f"{t / floor:.3f} ({t - floor:+.2f} ns)",
                       f"{direct:.2f}", f"{t / direct:.3f} ({t - direct:+.2f} ns)",
                       f"{t / raw[fast]:.3f}", f"{t / steady:.3f}" if not fast else ""]
            elif op == "GetUndevidedTime":
                row = ["", "", "", "", f"{t / raw[0]:.3f}", ""]
            else:
                row = ["", "", "", "", "", ""]
            print(f"| `{op}` | {mode} | {t:.2f} | " + " | ".join(row) + " |")
    print()
    print("Paired rounds, each reader against its direct floor, inline and behind a virtual call:")
    print()
    print("| operation | mode | reader ns | direct floor ns | vs direct floor | virtual floor ns "
          "| vs virtual floor | goal |")
    print("|---|---|---:|---:|---:|---:|---:|---|")
    goals_met = 0
    goals = 0
    for op in ["GetGoodTick", "GetTick", "GetTime", "GetIfTimeHasPassed"]:
        for fast in (0, 1):
            name = f"BM_Paired<FloorOp::{floors[op]}>/fast:{fast}/iterations:"
            key = next(k for k in m if k.startswith(name) and k.endswith(":reader_ns"))[:-len(":reader_ns")]
            reader, floor, virtual, vs_floor, vs_virtual = (m[f"{key}:{c}"] for c in PAIRED_COUNTERS)
            mode = "fast-timer" if fast else "high-resolution"
            goal_text, met = goal(fast, vs_virtual, reader - virtual)
            goals += 1
            goals_met += met
            print(f"| `{op}` | {mode} | {reader:.2f} | {floor:.2f} | {vs_floor:.3f} ({reader - floor:+.2f} ns) "
                  f"| {virtual:.2f} | {vs_virtual:.3f} ({reader - virtual:+.2f} ns) | {goal_text} |")
    print()
    print(f"Goals against the virtual floor met: {goals_met} of {goals} (high-resolution: ratio within "
          f"{GOAL_RATIO_HIGH_RESOLUTION}; fast-timer: within {GOAL_NS_FAST_TIMER} ns)")
    print()
    print("| raw read | ns per call |")
    print("|---|---:|")
    for name in ["BM_Raw_ClockGettimeMonotonic", "BM_Raw_QueryPerformanceCounter",
                 "BM_Raw_ClockGettimeMonotonicCoarse", "BM_Raw_GetTickCount",
                 "BM_Raw_SteadyClockNow", "BM_Raw_SteadyClockDeltaSeconds"]:
        print(f"| `{name[7:]}` | {m[name]:.2f} |")
    print()
    one = m["BM_Channel_GetGoodTickAcrossChannels/channels:1"]
    print("| live channels visited in turn | ns per `GetGoodTick` | vs one channel |")
    print("|---:|---:|---:|")
    for n in (1, 1000, 1000000):
        t = m[f"BM_Channel_GetGoodTickAcrossChannels/channels:{n}"]
        print(f"| {n} | {t:.2f} | {t / one:.3f} |")
    print()
    print(f"`InitDLL` + delete: {m['BM_Channel_InitDllAndDelete']:.1f} ns")


if __name__ == "__main__":
    main()
