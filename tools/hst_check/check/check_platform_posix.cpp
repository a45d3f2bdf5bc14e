// The engine check on a system other than Windows: it compares the files only. Loading the
// module, and asking the running system for kernel32's functions, need Windows.
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "CheckPlatform.h"
#include "TrialChild.h"

namespace hst::check {

namespace {

class PosixPlatform final : public CheckPlatform {
public:
    char Separator() const override { return '/'; }

    PathKind KindOf(const std::string& path) const override {
        struct stat status {};
        if (stat(path.c_str(), &status) != 0) {
            return PathKind::kMissing;
        }
        return S_ISDIR(status.st_mode) ? PathKind::kFolder : PathKind::kFile;
    }

    std::optional<std::vector<uint8_t>> Read(const std::string& path) const override {
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            return std::nullopt;
        }
        std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        if (file.bad()) {
            return std::nullopt;
        }
        return bytes;
    }

    // Decorated names are shown as they are: the readable forms come from Windows's dbghelp.dll.
    std::optional<std::string> Undecorate(std::string_view) const override { return std::nullopt; }

    int CheckSystemLibrary(const pe::Image&, std::string_view dll, Report& report) const override {
        report.Add({Tag::kNote, "system", std::string(dll) + " is checked against the running system on Windows only"});
        return 0;
    }

    bool TrialRuns() const override { return false; }

    TrialResult RunTrial(const std::string&, const std::string&, Report& report) const override {
        report.Add({Tag::kNote, "trial", "not run: loading the module needs Windows; run hst_check.exe there"});
        return TrialResult::kNotRun;
    }

    std::optional<std::string> DefaultModule() const override { return std::nullopt; }
};

}  // namespace

std::unique_ptr<CheckPlatform> MakeSystemPlatform() { return std::make_unique<PosixPlatform>(); }

// The trial runs on Windows only, so no check here starts a trial's process.
int RunTrialChild(const std::vector<std::string>&) { return 2; }

}  // namespace hst::check
