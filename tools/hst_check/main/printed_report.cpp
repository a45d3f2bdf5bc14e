#include "PrintedReport.h"

namespace hst {

void PrintedReport::Print(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stream_);
    std::fputc('\n', stream_);
    std::fflush(stream_);
}

void PrintUsageError(std::string_view text) {
    std::fflush(stdout);
    std::fprintf(stderr, "hst_check: %.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
}

}  // namespace hst
