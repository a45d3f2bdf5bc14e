#include "SideBySide.h"

#include <chrono>
#include <memory>

#include "CheckPlatform.h"
#include "ChildRunner.h"
#include "Comparison.h"

namespace hst {

namespace {

// The module's imports as the comparison's clock check takes them.
compare::ModuleImports ReadImports(const std::string& path) {
    compare::ModuleImports module{path, compare::ModuleImports::Read::kRead, {}};
    const std::unique_ptr<check::CheckPlatform> platform = check::MakeSystemPlatform();
    const std::optional<std::vector<uint8_t>> bytes = platform->Read(path);
    pe::Image image;
    if (!bytes || image.Open(*bytes) != pe::Status::kOk) {
        module.read = compare::ModuleImports::Read::kFileUnreadable;
        return module;
    }
    const pe::Status walked = image.ForEachImport([&](const pe::Import& import) {
        module.imports.push_back({std::string(import.dll), std::string(import.name), import.ByOrdinal(), import.ordinal});
        return true;
    });
    if (walked != pe::Status::kOk) {
        module.read = compare::ModuleImports::Read::kTableUnreadable;
    }
    return module;
}

}  // namespace

int RunSideBySide(const SideBySide& run, PrintedReport& report) {
    const std::unique_ptr<compare::SessionRunner> runner =
        compare::MakeChildRunner({run.ourModule, run.otherModule, run.engineFolder});
    compare::Options options;
    options.seed = run.seed.value_or(compare::FreshSeed());
    options.sessions = static_cast<uint32_t>(run.sessions);
    // Progress only once a run has taken a few seconds: a short run needs none.
    const auto started = std::chrono::steady_clock::now();
    options.progress = [&](const compare::Progress& progress) {
        if (std::chrono::steady_clock::now() - started < std::chrono::seconds(3)) {
            return;
        }
        const bool sessions = progress.stage == compare::Progress::Stage::kSessions;
        report.Progress("compare   " + std::to_string(progress.done) + " of " + std::to_string(progress.total) +
                        (sessions ? " sessions" : " kinds shortened"));
    };
    const compare::Outcome outcome =
        compare::RunComparison(ReadImports(run.ourModule), ReadImports(run.otherModule), runner.get(), options, report);
    report.Verdict(compare::VerdictText(outcome));
    return outcome.verdict == compare::Verdict::kSameBehaviour ? 0 : 1;
}

int RunSessionChild(const std::vector<std::string>& arguments) {
    // The child's own form of its command line: the program, the mode, then its arguments.
    std::vector<std::string> words = {"hst_check", std::string(compare::kSessionChildArgument)};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    for (std::string& word : words) {
        pointers.push_back(word.data());
    }
    return compare::SessionChildMain(std::span<char* const>(pointers.data(), pointers.size()));
}

}  // namespace hst
