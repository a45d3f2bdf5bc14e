#include "SideBySide.h"

#include <algorithm>
#include <memory>
#include <thread>

#include "CheckPlatform.h"
#include "ChildRunner.h"
#include "Comparison.h"
#include "ProgressLine.h"

namespace hst {

namespace {

// What the comparison reads of a module's file before any session: its imports, as the clock
// check takes them, and the interface an engine links against (exports, the virtual table's
// slots, x87 arithmetic in its code). The file is read once for both.
struct ModuleFile {
    compare::ModuleImports imports;
    compare::ModuleInterface interface;
};

ModuleFile ReadModule(const std::string& path, const check::Files& files) {
    ModuleFile file{{path, compare::ModuleImports::Read::kRead, {}}, {}};
    const std::optional<std::vector<uint8_t>> bytes = files.Read(path);
    pe::Image image;
    if (!bytes || image.Open(*bytes) != pe::Status::kOk) {
        file.imports.read = compare::ModuleImports::Read::kFileUnreadable;
        return file;
    }
    const pe::Status walked = image.ForEachImport([&](const pe::Import& import) {
        file.imports.imports.push_back(
            {std::string(import.dll), std::string(import.name), import.ByOrdinal(), import.ordinal});
        return true;
    });
    if (walked != pe::Status::kOk) {
        file.imports.read = compare::ModuleImports::Read::kTableUnreadable;
    }
    file.interface = compare::ReadInterface(image);
    return file;
}

}  // namespace

void RunSideBySide(const SideBySide& run, const check::Files& files, PrintedReport& report) {
    const ModuleFile ours = ReadModule(run.ourModule, files);
    const ModuleFile other = ReadModule(run.otherModule, files);
    const unsigned jobs = run.jobs ? static_cast<unsigned>(*run.jobs) : std::max(1u, std::thread::hardware_concurrency());
    const std::unique_ptr<compare::SessionRunner> runner =
        compare::MakeChildRunner({run.ourModule, run.otherModule, run.engineFolder}, jobs);
    compare::Options options;
    options.seed = run.seed.value_or(compare::FreshSeed());
    options.sessions = static_cast<uint32_t>(run.sessions);
    // Progress only once a run has taken a few seconds: a short run needs none.
    const ProgressLine line;
    options.progress = [&](const compare::Progress& progress) {
        if (const std::optional<std::string> text = line.After(progress)) {
            report.Progress(*text);
        }
    };
    const compare::Outcome outcome =
        compare::RunComparison(ours.imports, other.imports, ours.interface, other.interface, runner.get(), options,
                               report);
    report.Verdict(outcome);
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
