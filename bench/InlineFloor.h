// The floor of the timer's reading operations, shared by the native and the Windows benchmark: a
// reading's own work written inline (raw read, conversion to double, subtraction and store, with
// the tick count's wrap correction), with the timer's fields in a plain struct. Include it after
// the declarations of QueryPerformanceCounter and GetTickCount.
#pragma once

#include <stdint.h>

struct FloorState {
    double lastCount;
    double passedCount;
    double timeCount;
    double frequency;
};

// The counts since s.lastCount: tick count milliseconds when 'fast', counter ticks otherwise.
inline double FloorReading(bool fast, FloorState& s) {
    if (fast) {
        const double reading = static_cast<double>(GetTickCount());
        double difference = reading - s.lastCount;
        if (difference < 0.0) {
            difference += 4294967296.0;
        }
        s.lastCount = reading;
        return difference;
    }
    int64_t counter;
    if (QueryPerformanceCounter(&counter) == 0) {
        return 0.0;
    }
    const double reading = static_cast<double>(counter);
    const double difference = reading - s.lastCount;
    s.lastCount = reading;
    return difference;
}
