// What an engine links against and what a module can do to its process, read from both files
// before any session runs: the exported names with their ordinals, what each slot of the exported
// virtual table is, and the imports beyond this module's (those that change the process's state
// named so). An engine linked against a name the other module lacks does not load it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ClockImports.h"
#include "Findings.h"
#include "PeImage.h"

namespace hst::compare {

// The virtual table's slots: the base class's 20, then the timer's nine own.
inline constexpr uint32_t kTableSlotCount = 29;

struct Export {
    std::string name;
    uint16_t ordinal = 0;
    bool operator==(const Export&) const = default;
};

struct ModuleInterface {
    bool read = false;                   // the export tables could be read
    std::vector<Export> exports;         // in name order
    // Each slot of ??_7Zem_HighSpeedTimer@@6B@, from 0: the export it points to, or what it is
    // ("code at no export"); empty when the module exports no table.
    std::vector<std::string> tableSlots;
    // x87 arithmetic instructions (FADD, FMUL, FSUB, FDIV and their forms) in its code.
    uint32_t x87Arithmetic = 0;
};

// The interface as 'image' exports it; read is false when its export tables cannot be read. A
// slot of the virtual table holds an absolute address, named by the export at that address less
// the image base.
ModuleInterface ReadInterface(const pe::Image& image);

// The x87 arithmetic instructions in 32-bit code, decoded from its first byte on. The loads and
// stores a double's return in ST(0) takes under the MSVC ABI are no arithmetic, nor conversions.
uint32_t CountX87Arithmetic(std::span<const uint8_t> code);

// Why an import changes the caller's process or the system ("the system's timer resolution"), or
// empty for one that does not.
std::string_view StateChangeOf(const Import& import);

// Said to 'report' as DIFFERENT lines, one for each export, slot or import that differs; the
// count of them. Imports the other module has and this one has not, which change no state, are
// not said: what a module does with them is the sessions' to see.
int CompareInterfaces(const ModuleInterface& ours, const ModuleInterface& other, const ModuleImports& oursImports,
                      const ModuleImports& otherImports, Report& report);

}  // namespace hst::compare
