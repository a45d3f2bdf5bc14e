#include "Interface.h"

#include <array>

namespace hst::compare {
namespace {

// What follows a one-byte opcode: a ModR/M byte, and an immediate of how many bytes (-1: 4, or 2
// under the operand-size prefix).
struct Form {
    bool modrm = false;
    int8_t immediate = 0;
};
constexpr int8_t kWord = -1;

constexpr Form OneByte(uint8_t op) {
    if (op < 0x40 && (op & 7) < 4) {
        return {true, 0};
    }
    if (op < 0x40 && (op & 7) == 4) {
        return {false, 1};
    }
    if (op < 0x40 && (op & 7) == 5) {
        return {false, kWord};
    }
    switch (op) {
    case 0x62: case 0x63: case 0x84: case 0x85: case 0x86: case 0x87: case 0x88: case 0x89: case 0x8A: case 0x8B:
    case 0x8C: case 0x8D: case 0x8E: case 0x8F: case 0xC4: case 0xC5: case 0xD0: case 0xD1: case 0xD2: case 0xD3:
    case 0xD8: case 0xD9: case 0xDA: case 0xDB: case 0xDC: case 0xDD: case 0xDE: case 0xDF: case 0xFE: case 0xFF:
        return {true, 0};
    case 0x69: case 0x81: case 0xC7: return {true, kWord};
    case 0x6B: case 0x80: case 0x82: case 0x83: case 0xC0: case 0xC1: case 0xC6: return {true, 1};
    case 0x68: case 0xA9: case 0xE8: case 0xE9: return {false, kWord};
    case 0x6A: case 0xA8: case 0xCD: case 0xD4: case 0xD5: case 0xEB: return {false, 1};
    case 0xC2: case 0xCA: return {false, 2};
    case 0xC8: return {false, 3};
    case 0x9A: case 0xEA: return {false, 6};
    case 0xA0: case 0xA1: case 0xA2: case 0xA3: return {false, 4};
    default: break;
    }
    if ((op >= 0x70 && op <= 0x7F) || (op >= 0xB0 && op <= 0xB7) || (op >= 0xE0 && op <= 0xE7)) {
        return {false, 1};
    }
    if (op >= 0xB8 && op <= 0xBF) {
        return {false, kWord};
    }
    return {false, 0};
}

constexpr Form TwoByte(uint8_t op) {
    if (op >= 0x80 && op <= 0x8F) {
        return {false, kWord};
    }
    switch (op) {
    case 0x05: case 0x06: case 0x07: case 0x08: case 0x09: case 0x0B: case 0x30: case 0x31: case 0x32: case 0x33:
    case 0x34: case 0x35: case 0x77: case 0xA0: case 0xA1: case 0xA2: case 0xA8: case 0xA9:
        return {false, 0};
    case 0x70: case 0x71: case 0x72: case 0x73: case 0xA4: case 0xAC: case 0xBA: case 0xC2: case 0xC4: case 0xC5:
    case 0xC6:
        return {true, 1};
    default: break;
    }
    if (op >= 0xC8 && op <= 0xCF) {
        return {false, 0};
    }
    return {true, 0};
}

bool Prefix(uint8_t byte) {
    switch (byte) {
    case 0x66: case 0x67: case 0xF0: case 0xF2: case 0xF3: case 0x26: case 0x2E: case 0x36: case 0x3E: case 0x64:
    case 0x65:
        return true;
    default: return false;
    }
}

// The bytes a ModR/M byte and what it brings take (32-bit addressing).
size_t ModrmLength(std::span<const uint8_t> code, size_t at) {
    if (at >= code.size()) {
        return 1;
    }
    const uint8_t modrm = code[at];
    const int mod = modrm >> 6;
    const int rm = modrm & 7;
    size_t length = 1;
    if (mod == 3) {
        return length;
    }
    if (rm == 4) {
        ++length;
        if (mod == 0 && at + 1 < code.size() && (code[at + 1] & 7) == 5) {
            length += 4;
        }
    } else if (mod == 0 && rm == 5) {
        length += 4;
    }
    return length + (mod == 1 ? 1 : mod == 2 ? 4 : 0);
}

// FADD, FMUL, FSUB, FSUBR, FDIV, FDIVR: the ModR/M reg field of D8, DA, DC and DE. DA's register
// forms are FCMOV and FUCOMPP, no arithmetic.
bool X87Arithmetic(uint8_t op, uint8_t modrm) {
    const int reg = (modrm >> 3) & 7;
    const bool arithmetic = reg == 0 || reg == 1 || reg >= 4;
    switch (op) {
    case 0xD8: case 0xDC: case 0xDE: return arithmetic;
    case 0xDA: return arithmetic && (modrm >> 6) != 3;
    default: return false;
    }
}

}  // namespace

uint32_t CountX87Arithmetic(std::span<const uint8_t> code) {
    uint32_t found = 0;
    size_t at = 0;
    while (at < code.size()) {
        bool operandSize = false;
        while (at < code.size() && Prefix(code[at])) {
            operandSize = operandSize || code[at] == 0x66;
            ++at;
        }
        if (at >= code.size()) {
            break;
        }
        const uint8_t op = code[at++];
        Form form = OneByte(op);
        if (op == 0x0F && at < code.size()) {
            const uint8_t second = code[at++];
            if ((second == 0x38 || second == 0x3A) && at < code.size()) {
                ++at;
                form = {true, static_cast<int8_t>(second == 0x3A ? 1 : 0)};
            } else {
                form = TwoByte(second);
            }
        } else if ((op == 0xF6 || op == 0xF7) && at < code.size()) {
            const bool test = ((code[at] >> 3) & 7) < 2;  // TEST r/m, imm: the only forms with one
            form = {true, static_cast<int8_t>(test ? (op == 0xF6 ? 1 : kWord) : 0)};
        }
        if (form.modrm) {
            if (at < code.size() && X87Arithmetic(op, code[at])) {
                ++found;
            }
            at += ModrmLength(code, at);
        }
        at += form.immediate == kWord ? (operandSize ? 2 : 4) : static_cast<size_t>(form.immediate);
    }
    return found;
}

}  // namespace hst::compare
