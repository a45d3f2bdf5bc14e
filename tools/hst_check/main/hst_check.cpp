// hst_check: tells a user, before installing, whether the HighSpeedTimer module will load and work
// with the engine in a given folder, and what to do when not; with --against, whether the engine
// would see any difference between the module and the one it uses today.
// Findings, one per line, and one verdict line last go to standard output; usage errors to
// standard error. The exit status follows from the verdict (ExitStatus.h): 0 compatible, names
// compatible natively, or same behaviour; 1 not compatible or different; 2 bad usage; 3 cannot
// tell, or no verdict; 130 interrupted.
#include <cstdio>
#include <string>
#include <vector>

#include "CheckPlatform.h"
#include "Comparison.h"
#include "ModuleVersion.h"
#include "TrialChild.h"
#include "EngineCheck.h"
#include "FullPath.h"
#include "Options.h"
#include "Paths.h"
#include "PrintedReport.h"
#include "SideBySide.h"
#if defined(_WIN32)
#  include "WideText.h"
#endif

namespace {

constexpr int kBadUsage = hst::StatusCode(hst::ExitStatus::kUsage);

// A usage error, when the engine folder as typed cannot be what it should name; 'command' is the
// command given up to its engine folder (CommandBeforeFolder), for the one to type instead.
std::optional<std::string> CheckTypedFolder(const std::string& engine, const std::string& command) {
    if (engine.empty()) {
        return "the engine folder is an empty text: name the folder that holds the engine's " +
               std::string(hst::check::kEngineLibrary);
    }
    if (engine.back() == '"') {
        // cmd and the C runtime take a backslash before a quote as an escaped quote, so
        // "C:\My Engine\" arrives as C:\My Engine".
        const std::string meant = engine.substr(0, engine.size() - 1);
        return "the engine folder " + engine + " ends in a quotation mark: on Windows a backslash before the "
               "closing quote (\"...\\\") keeps the quote in the argument; leave out the closing backslash "
               "(" + command + " " + hst::check::PastedPath(meant) + ") or double it";
    }
    return std::nullopt;
}

// A usage error, when the paths given (full) cannot be what they should name.
std::optional<std::string> CheckPaths(const hst::Options& options, const hst::check::CheckPlatform& platform) {
    using hst::check::PathKind;
    const std::string& engine = *options.engineFolder;
    if (platform.files.KindOf(engine) == PathKind::kFile) {
        return engine + " is a file: name its folder: " + hst::CommandBeforeFolder(options) + " " +
               hst::check::PastedPath(hst::check::FolderOf(engine));
    }
    if (options.module && platform.files.KindOf(*options.module) == PathKind::kFolder) {
        return "--module " + *options.module + " names a folder: give the path of the module's DLL in it";
    }
    if (options.against && platform.files.KindOf(*options.against) == PathKind::kFolder) {
        return "--against " + *options.against + " names a folder: give the path of the other module's DLL in it";
    }
    return std::nullopt;
}

// Every path given, full, so that each is printed one way.
hst::Options WithFullPaths(hst::Options options) {
    for (std::optional<std::string>* path : {&options.engineFolder, &options.module, &options.against}) {
        if (*path) {
            **path = hst::FullPath(**path);
        }
    }
    return options;
}

void CheckOne(const std::string& module, const hst::Options& options, const hst::check::CheckPlatform& platform,
              hst::PrintedReport& report) {
    report.Verdict(hst::check::CheckModuleAgainstFolder(module, *options.engineFolder, platform, report,
                                                        {"--module", hst::CommandBeforeFolder(options)}));
}

// Both modules' checks, each to a line of its own, then the two side by side, whose verdict is
// the run's.
void CheckSideBySide(const std::string& module, const hst::Options& options, const hst::check::CheckPlatform& platform,
                    hst::PrintedReport& report) {
    const std::string& engine = *options.engineFolder;
    const std::string command = hst::CommandBeforeFolder(options);
    report.Heading("this module");
    const hst::check::Judgement ours =
        hst::check::CheckModuleAgainstFolder(module, engine, platform, report, {"--module", command});
    report.CheckResult("this module's check", ours);
    report.Heading("the other module");
    const hst::check::Judgement theirs =
        hst::check::CheckModuleAgainstFolder(*options.against, engine, platform, report, {"--against", command});
    report.CheckResult("the other module's check", theirs);
    report.Heading("the two side by side");
    // An engine that loads this module would not take the other: that is a difference, whatever
    // the sessions would show. What the tool could not judge stays so.
    if (ours.Passed() && theirs.verdict == hst::check::Verdict::kNotCompatible) {
        report.Add({hst::Tag::kDifferent, "compare",
                    "the other module fails the engine check where this module passes (its findings above): an "
                    "engine would not run it as it runs this module"});
        report.Verdict(hst::compare::Outcome{hst::compare::Verdict::kDifferent, ""});
        return;
    }
    if (!ours.Passed() || !theirs.Passed()) {
        const std::string which = ours.Passed() ? "the other module" : "this module";
        report.Add({hst::Tag::kNote, "compare", "not run, since " + which + " did not pass its check"});
        report.Verdict(hst::compare::Outcome{hst::compare::Verdict::kCannotTell, which + " did not pass its check"});
        return;
    }
    if (platform.files.SameFile(module, *options.against)) {
        report.Add({hst::Tag::kNote, "compare", "the two modules are one file (" + module + " and " + *options.against +
                                                    "): the comparison runs it against itself"});
    }
    hst::SideBySide run;
    run.ourModule = module;
    run.otherModule = *options.against;
    run.engineFolder = engine;
    run.seed = options.seed;
    run.sessions = options.sessions.value_or(hst::compare::kDefaultSessions);
    run.jobs = options.jobs;
    hst::RunSideBySide(run, platform.files, report);
}

// The module named, or the one found beside the program; full.
std::optional<std::string> ModuleToCheck(const hst::Options& options, const hst::check::CheckPlatform& platform) {
    if (options.module) {
        return options.module;
    }
    const std::optional<std::string> found = platform.files.DefaultModule();
    return found ? std::optional<std::string>(hst::FullPath(*found)) : std::nullopt;
}

// The tool's version, and the module's as its file's version resource gives it.
void PrintVersions(const hst::Options& options, const hst::check::CheckPlatform& platform) {
    std::string text = "hst_check " HST_VERSION "\n";
    const std::optional<std::string> module = ModuleToCheck(options, platform);
    if (!module) {
        text += "module: none found here; name one with --module PATH\n";
    } else if (const std::optional<std::vector<uint8_t>> bytes = platform.files.Read(*module); !bytes) {
        text += "module " + *module + ": cannot be read\n";
    } else if (const std::optional<std::string> version = hst::ModuleFileVersion(*bytes)) {
        text += "module " + *module + ": file version " + *version + "\n";
    } else {
        text += "module " + *module + ": no version resource\n";
    }
    hst::PrintText(stdout, text);
}

}  // namespace

#if defined(_WIN32)
int wmain(int argc, wchar_t** argv) {
    const std::vector<std::string> arguments = hst::windows::Arguments(argc, argv);
    const std::string program = argc > 0 ? hst::windows::Narrow(argv[0]) : std::string();
#else
int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const std::string program = argc > 0 ? std::string(argv[0]) : std::string();
#endif
    hst::Parsed parsed = hst::ParseOptions(arguments);
    if (!program.empty()) {
        parsed.options.program = program;
    }
    if (parsed.options.sessionChild) {
        return hst::RunSessionChild(parsed.options.childArguments);
    }
    if (parsed.options.trialChild) {
        return hst::check::RunTrialChild(parsed.options.childArguments);
    }
    if (parsed.error) {
        hst::PrintUsageError(*parsed.error);
        return kBadUsage;
    }
    if (parsed.options.help) {
        hst::PrintText(stdout, hst::UsageText());
        return 0;
    }
    const hst::Options options = WithFullPaths(parsed.options);
    if (parsed.options.engineFolder) {
        if (auto error = CheckTypedFolder(*parsed.options.engineFolder, hst::CommandBeforeFolder(options))) {
            hst::PrintUsageError(*error);
            return kBadUsage;
        }
    }
    const std::unique_ptr<hst::check::SystemPlatform> system = hst::check::MakeSystemPlatform();
    const hst::check::CheckPlatform platform = system->Seams();
    if (options.version) {
        PrintVersions(options, platform);
        return 0;
    }
    if (!options.engineFolder) {
        std::fflush(stdout);
        hst::PrintText(stderr, hst::UsageText());
        return kBadUsage;
    }
    if (auto error = CheckPaths(options, platform)) {
        hst::PrintUsageError(*error);
        return kBadUsage;
    }
    const std::optional<std::string> module = ModuleToCheck(options, platform);
    if (!module) {
        hst::PrintUsageError("name the Windows module to check with --module PATH");
        return kBadUsage;
    }
    hst::PrintedReport report;
    if (options.against) {
        CheckSideBySide(*module, options, platform, report);
    } else {
        CheckOne(*module, options, platform, report);
    }
    return report.ExitStatus();
}
