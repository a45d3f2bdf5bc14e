// The side-by-side comparison as the program starts it (compare/ does the work), and the hidden
// session child mode the comparison starts the program in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "CheckPlatform.h"
#include "PrintedReport.h"

namespace hst {

struct SideBySide {
    std::string ourModule;
    std::string otherModule;
    std::string engineFolder;
    std::optional<uint64_t> seed;  // a fresh one, printed, when none is given
    uint64_t sessions = 0;
    std::optional<uint64_t> jobs;  // session children at once; the processors when none is given
};

// Prints the comparison's findings and its verdict, which sets the report's exit status. The
// modules' files are read through 'files', the program's.
void RunSideBySide(const SideBySide& run, const check::Files& files, PrintedReport& report);

int RunSessionChild(const std::vector<std::string>& arguments);

}  // namespace hst
