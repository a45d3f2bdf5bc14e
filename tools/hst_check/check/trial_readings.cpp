/*
 * Judges readings against a range widened by an allowance, and words the note that explains the
 * range.
 */
#include "TrialReadings.h"

#include <iomanip>
#include <sstream>

namespace hst::check {

bool Agrees(const Reading& reading) {
    // Both limits are inclusive: low 10, high 12 and allowance 0.5 accept 9.5 to 12.5. NaN fails.
    return reading.value >= reading.low - reading.allowance && reading.value <= reading.high + reading.allowance;
}

std::string Fixed(double value, int decimals) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(decimals) << value;
    return text.str();
}

std::string AllowanceText(const Reading& reading, const std::string& clock, int decimals, const std::string& unit) {
    const std::string low = Fixed(reading.low, decimals);
    const std::string high = Fixed(reading.high, decimals);
    // Compares the printed forms, so 1.001 and 1.004 at two decimals show as a single 1.00.
    const std::string moved = low == high ? low : low + " to " + high;
    return "(" + clock + " moved " + moved + " " + unit + "; allowed: within " + Fixed(reading.allowance, decimals) +
           " " + unit + ")";
}

}  // namespace hst::check
