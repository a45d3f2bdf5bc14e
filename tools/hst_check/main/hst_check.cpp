// hst_check: tells a user, before installing, whether the HighSpeedTimer module will load and work
// with the engine in a given folder, and what to do when not; with --against, whether the engine
// would see any difference between the module and the one it uses today.
// Findings, one per line, and the verdict last go to standard output; usage errors to standard
// error. Exit status 0 only after a passing verdict was printed (compatible, warnings allowed;
// names compatible natively; same behaviour): the printer decides it from the last verdict line;
// 1 for any other verdict, or none; 2: bad usage.
#include <cstdio>
#include <string>
#include <vector>

#include "CheckPlatform.h"
#include "TrialChild.h"
#include "EngineCheck.h"
#include "Options.h"
#include "Paths.h"
#include "PrintedReport.h"
#include "SideBySide.h"
#if defined(_WIN32)
#  include "WideText.h"
#endif

namespace {

constexpr int kBadUsage = 2;

// A usage error, when the paths given cannot be what they should name.
std::optional<std::string> CheckPaths(const hst::Options& options, const hst::check::CheckPlatform& platform) {
    using hst::check::PathKind;
    const std::string& engine = *options.engineFolder;
    if (engine.empty()) {
        return "the engine folder is an empty text: name the folder that holds the engine's " +
               std::string(hst::check::kEngineLibrary);
    }
    if (engine.back() == '"') {
        // cmd and the C runtime take a backslash before a quote as an escaped quote, so
        // "C:\My Engine\" arrives as C:\My Engine".
        std::string meant = engine.substr(0, engine.size() - 1);
        return "the engine folder " + engine + " ends in a quotation mark: on Windows a backslash before the "
               "closing quote (\"...\\\") keeps the quote in the argument; leave out the closing backslash "
               "(hst_check \"" + meant + "\") or double it";
    }
    if (platform.KindOf(engine) == PathKind::kFile) {
        return engine + " is a file: name its folder: hst_check " + hst::check::FolderOf(engine);
    }
    if (options.module && platform.KindOf(*options.module) == PathKind::kFolder) {
        return "--module " + *options.module + " names a folder: give the path of the module's DLL in it";
    }
    if (options.against && platform.KindOf(*options.against) == PathKind::kFolder) {
        return "--against " + *options.against + " names a folder: give the path of the other module's DLL in it";
    }
    return std::nullopt;
}

void CheckOne(const std::string& module, const std::string& engine, const hst::check::CheckPlatform& platform,
              hst::PrintedReport& report) {
    const hst::check::Judgement judgement = hst::check::CheckModuleAgainstFolder(module, engine, platform, report);
    report.Verdict(hst::check::VerdictText(judgement));
}

// Both modules' checks, each to its own verdict line, then the two side by side. The comparison's
// own exit status, which can only make the printed verdict's stricter.
int CheckSideBySide(const std::string& module, const hst::Options& options, const hst::check::CheckPlatform& platform,
                    hst::PrintedReport& report) {
    const std::string& engine = *options.engineFolder;
    report.Heading("this module");
    const hst::check::Judgement ours = hst::check::CheckModuleAgainstFolder(module, engine, platform, report);
    report.Verdict(hst::check::VerdictText(ours));
    report.Heading("the other module");
    const hst::check::Judgement theirs =
        hst::check::CheckModuleAgainstFolder(*options.against, engine, platform, report, "--against");
    report.Verdict(hst::check::VerdictText(theirs));
    report.Heading("the two side by side");
    if (!ours.Passed() || !theirs.Passed()) {
        const std::string which = ours.Passed() ? "the other module" : "this module";
        report.Add({hst::Tag::kNote, "compare", "not run, since " + which + " did not pass its check"});
        report.Verdict("cannot tell: " + which + " did not pass its check");
        return 1;
    }
    if (platform.SameFile(module, *options.against)) {
        report.Add({hst::Tag::kNote, "compare", "the two modules are one file (" + module + " and " + *options.against +
                                                    "): the comparison runs it against itself"});
    }
    hst::SideBySide run;
    run.ourModule = module;
    run.otherModule = *options.against;
    run.engineFolder = engine;
    run.seed = options.seed;
    run.sessions = options.sessions.value_or(hst::kDefaultSessions);
    run.jobs = options.jobs;
    return hst::RunSideBySide(run, report);
}

}  // namespace

#if defined(_WIN32)
int wmain(int argc, wchar_t** argv) {
    const std::vector<std::string> arguments = hst::windows::Arguments(argc, argv);
#else
int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
#endif
    const hst::Parsed parsed = hst::ParseOptions(arguments);
    const hst::Options& options = parsed.options;
    if (options.sessionChild) {
        return hst::RunSessionChild(options.childArguments);
    }
    if (options.trialChild) {
        return hst::check::RunTrialChild(options.childArguments);
    }
    if (parsed.error) {
        hst::PrintUsageError(*parsed.error);
        return kBadUsage;
    }
    if (options.help) {
        hst::PrintText(stdout, hst::UsageText());
        return 0;
    }
    if (!options.engineFolder) {
        std::fflush(stdout);
        hst::PrintText(stderr, hst::UsageText());
        return kBadUsage;
    }
    const std::unique_ptr<hst::check::CheckPlatform> platform = hst::check::MakeSystemPlatform();
    if (auto error = CheckPaths(options, *platform)) {
        hst::PrintUsageError(*error);
        return kBadUsage;
    }
    const std::optional<std::string> module = options.module ? options.module : platform->DefaultModule();
    if (!module) {
        hst::PrintUsageError("name the Windows module to check with --module PATH");
        return kBadUsage;
    }
    hst::PrintedReport report;
    int comparison = 0;
    if (options.against) {
        comparison = CheckSideBySide(*module, options, *platform, report);
    } else {
        CheckOne(*module, *options.engineFolder, *platform, report);
    }
    if (comparison == hst::kInterruptedStatus) {
        return comparison;
    }
    const int status = report.ExitStatus();
    return status != 0 ? status : comparison;
}
