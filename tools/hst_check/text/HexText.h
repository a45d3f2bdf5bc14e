// Numbers as the tool writes them in hexadecimal, in findings, records and tests alike: "0x" and
// upper-case digits, at least 'digits' of them (HexText(0x1A, 8) is "0x0000001A", HexText(0x1A)
// is "0x1A").
#pragma once

#include <cstdint>
#include <string>

namespace hst {

inline std::string HexText(uint64_t value, int digits = 1) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    do {
        text.insert(text.begin(), kDigits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    if (static_cast<int>(text.size()) < digits) {
        text.insert(0, static_cast<size_t>(digits) - text.size(), '0');
    }
    return "0x" + text;
}

}  // namespace hst
