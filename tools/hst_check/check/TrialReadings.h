// The trial's readings judged against the trial process's own clock, read around the same calls:
// a module's interval must lie within what its own clock moved, widened by an allowance for the
// clock's granularity (the tick count moves in steps of 10 to 16 ms on Windows) and for the calls'
// own time, so that a clock at the wrong rate (half or double speed) fails while a sound one on a
// busy machine passes.
#pragma once

#include <string>

namespace hst::check {

struct Reading {
    double value;      // what the module read, in the unit below
    double low;        // the least its clock can have moved: from after the first call to before the second
    double high;       // the most: from before the first call to after the second
    double allowance;  // how far outside [low, high] a sound clock may still read
};

// Whether the module's reading agrees with the trial's own clock. NaN never agrees.
bool Agrees(const Reading& reading);

// "(the tick count moved 47 ms; allowed: within 16 ms)": what the trial's clock moved and the
// allowance, with 'decimals' places in 'unit'.
std::string AllowanceText(const Reading& reading, const std::string& clock, int decimals, const std::string& unit);

// A reading with 'decimals' places.
std::string Fixed(double value, int decimals);

}  // namespace hst::check
