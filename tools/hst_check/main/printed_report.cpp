#include "PrintedReport.h"

#if defined(_WIN32)
#  include "WideText.h"
#endif

namespace hst {

void PrintText(std::FILE* stream, std::string_view text) {
#if defined(_WIN32)
    windows::Write(stream, text);
#else
    std::fwrite(text.data(), 1, text.size(), stream);
#endif
    std::fflush(stream);
}

void PrintedReport::Print(std::string_view line) { PrintText(stream_, std::string(line) + "\n"); }

void PrintUsageError(std::string_view text) {
    std::fflush(stdout);
    PrintText(stderr, "hst_check: " + std::string(text) + "\n");
}

}  // namespace hst
