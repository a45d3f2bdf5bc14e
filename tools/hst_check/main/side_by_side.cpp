#include "SideBySide.h"

namespace hst {

int RunSideBySide(const SideBySide&, PrintedReport& report) {
    report.Add({Tag::kError, "compare", "INTEGRATION PENDING"});
    report.Verdict("cannot tell: INTEGRATION PENDING");
    return 1;
}

int RunSessionChild(const std::vector<std::string>&) { return 2; }

}  // namespace hst
