// The engine check on a system other than Windows: it compares the files only. Loading the
// module, and asking the running system for kernel32's functions, need Windows, so this system
// gives the files' seam alone.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "CheckPlatform.h"
#include "Paths.h"
#include "TrialChild.h"

namespace hst::check {

namespace {

// Files only: decorated names are shown as they are (the readable forms come from Windows's
// dbghelp.dll), and there are no Windows system libraries to check against or load the module with.
class PosixFiles final : public Files, public SystemPlatform {
public:
    CheckPlatform Seams() const override { return {*this}; }

    char Separator() const override { return '/'; }

    PathKind KindOf(const std::string& path) const override {
        struct stat status {};
        if (stat(path.c_str(), &status) != 0) {
            return PathKind::kMissing;
        }
        return S_ISDIR(status.st_mode) ? PathKind::kFolder : PathKind::kFile;
    }

    std::optional<std::vector<uint8_t>> Read(const std::string& path) const override {
        return ReadBytes(path);
    }

    // A Windows engine folder copied to a case-sensitive file system keeps its files' spelling
    // ("VELKOR.DLL"), which Windows would find under any other: an exact match first, then any.
    std::optional<std::string> FindInFolder(const std::string& folder, std::string_view name) const override {
        if (auto exact = Files::FindInFolder(folder, name)) {
            return exact;
        }
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            const std::string found = entry.path().filename().string();
            if (SameModuleName(found, name) && KindOf(entry.path().string()) == PathKind::kFile) {
                return JoinPath(folder, found, Separator());
            }
        }
        return std::nullopt;
    }

    bool SameFile(const std::string& a, const std::string& b) const override {
        struct stat first {};
        struct stat second {};
        return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
               first.st_ino == second.st_ino;
    }

    std::optional<std::string> DefaultModule() const override { return std::nullopt; }
};

}  // namespace

std::unique_ptr<SystemPlatform> MakeSystemPlatform() { return std::make_unique<PosixFiles>(); }

// The trial runs on Windows only, so no check here starts a trial's process.
int RunTrialChild(const std::vector<std::string>&) { return 2; }

}  // namespace hst::check
