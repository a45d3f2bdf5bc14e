// The check of a module against an engine folder as a user runs it, through the platform seam on
// files held in memory: which folder each file is read from, what the module's own file says
// (its name, its entries), and how the trial's result becomes the verdict.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "EngineCheck.h"
#include "Paths.h"
#include "PeFixture.h"

namespace {

using hst::check::PathKind;
using hst::check::TrialResult;
using hst::check::Verdict;

constexpr const char* kTimerFile = "F9388FDD-EEEA-459F-9246-E7AC017E0062.dll";

// A file system of a few files in memory, with Windows' separator, and a trial that gives a
// scripted result and records what it was asked to load: the two seams the folder's check uses
// (names are shown decorated, the module's system imports are left to Windows).
class MemoryPlatform final : public hst::check::Files, public hst::check::Trial {
public:
    std::map<std::string, std::vector<uint8_t>> files;  // by full path
    std::set<std::string> folders;
    TrialResult trial = TrialResult::kPassed;
    // What FolderAsOpened gives for a folder, where it is not the folder itself.
    std::map<std::string, std::string> opened;

    mutable std::vector<std::string> reads;
    mutable std::vector<std::pair<std::string, std::string>> trials;  // module, engine folder

    hst::check::CheckPlatform Seams() const { return {*this, nullptr, nullptr, this}; }

    char Separator() const override { return '\\'; }
    PathKind KindOf(const std::string& path) const override {
        return folders.count(path) != 0 ? PathKind::kFolder : files.count(path) != 0 ? PathKind::kFile : PathKind::kMissing;
    }
    std::optional<std::vector<uint8_t>> Read(const std::string& path) const override {
        reads.push_back(path);
        const auto found = files.find(path);
        return found == files.end() ? std::nullopt : std::optional<std::vector<uint8_t>>(found->second);
    }
    TrialResult RunTrial(const std::string& module, const std::string& folder, hst::Report& report) const override {
        trials.emplace_back(module, folder);
        report.Add({hst::Tag::kNote, "trial", "scripted"});
        return trial;
    }
    std::string FolderAsOpened(const std::string& folder) const override {
        const auto found = opened.find(folder);
        return found == opened.end() ? folder : found->second;
    }
    bool SameFile(const std::string& a, const std::string& b) const override { return a == b; }
    std::optional<std::string> DefaultModule() const override { return std::nullopt; }
};

PeFixture MatchingEngine() {
    PeFixture engine = SampleEngineLibrary();
    engine.exports = {"??0Kro_Channel@@QAE@XZ", "?DoEvent@Kro_Channel@@UAEXHK@Z", "?GetTimeStamp@Kro_Channel@@UAEKXZ"};
    engine.imports = {{"msvcrt.dll", {"??2@YAPAXI@Z", "??3@YAXPAX@Z"}}};
    return engine;
}

std::vector<uint8_t> Runtime(std::vector<std::string> exports) {
    PeFixture runtime;
    runtime.moduleName = "msvcrt.dll";
    runtime.exports = std::move(exports);
    return runtime.Build();
}

// A module folder M:\m holding the module, and an engine folder E:\e with a matching engine.
MemoryPlatform Installed(const std::string& moduleFile = kTimerFile, const PeFixture& module = SampleModule()) {
    MemoryPlatform platform;
    platform.folders = {"M:\\m", "E:\\e"};
    platform.files["M:\\m\\" + moduleFile] = module.Build();
    platform.files["E:\\e\\Velkor.dll"] = MatchingEngine().Build();
    return platform;
}

struct Checked {
    hst::check::Judgement judgement;
    std::string output;
};

Checked Check(const MemoryPlatform& platform, const std::string& module, const std::string& folder,
              const hst::check::GivenCommand& given = {}) {
    hst::KeptReport report;
    Checked run;
    run.judgement = hst::check::CheckModuleAgainstFolder(module, folder, platform.Seams(), report, given);
    run.output = report.Text();
    return run;
}

const std::string kModule = std::string("M:\\m\\") + kTimerFile;

TEST(FolderCheckTest, TheTrialsResultIsTheVerdictAndTheTrialGetsTheEngineFolder) {
    struct Row {
        TrialResult trial;
        Verdict verdict;
        std::string reason;
    };
    const Row rows[] = {
        {TrialResult::kPassed, Verdict::kCompatible, ""},
        {TrialResult::kFailed, Verdict::kNotCompatible, ""},
        {TrialResult::kNotRun, Verdict::kNamesCompatible, ""},
        {TrialResult::kNotStarted, Verdict::kCannotTell, "the trial could not be run"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.trial));
        MemoryPlatform platform = Installed();
        platform.trial = row.trial;
        const Checked run = Check(platform, kModule, "E:\\e");
        EXPECT_EQ(static_cast<int>(run.judgement.verdict), static_cast<int>(row.verdict)) << run.output;
        EXPECT_EQ(run.judgement.reason, row.reason);
        ASSERT_EQ(platform.trials.size(), 1u) << run.output;
        EXPECT_EQ(platform.trials[0].first, kModule);
        EXPECT_EQ(platform.trials[0].second, "E:\\e");
        EXPECT_NE(run.output.find("engine    E:\\e\\Velkor.dll\n"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("NOTE      trial: scripted\n"), std::string::npos) << run.output;
    }
}

// Where the system gives the files alone (natively), each part that needs Windows is named as not
// done there, and the names' verdict stands.
TEST(FolderCheckTest, WithTheFilesAloneTheTrialAndTheSystemImportsAreLeftToWindows) {
    const MemoryPlatform platform = Installed();
    hst::KeptReport report;
    const hst::check::Judgement judgement =
        hst::check::CheckModuleAgainstFolder(kModule, "E:\\e", hst::check::CheckPlatform{platform}, report);
    EXPECT_EQ(judgement.verdict, Verdict::kNamesCompatible) << report.Text();
    EXPECT_TRUE(platform.trials.empty());
    EXPECT_NE(report.Text().find("NOTE      trial: not run: loading the module needs Windows; run hst_check.exe there\n"),
              std::string::npos)
        << report.Text();
    EXPECT_NE(report.Text().find("NOTE      system: kernel32.dll is checked against the running system on Windows only\n"),
              std::string::npos)
        << report.Text();
}

TEST(FolderCheckTest, NoTrialOnceTheFilesSayTheModuleWouldNotLoad) {
    MemoryPlatform platform = Installed();
    PeFixture engine = MatchingEngine();
    engine.exports.pop_back();
    platform.files["E:\\e\\Velkor.dll"] = engine.Build();
    const Checked run = Check(platform, kModule, "E:\\e");
    EXPECT_EQ(run.judgement.verdict, Verdict::kNotCompatible) << run.output;
    EXPECT_TRUE(platform.trials.empty()) << run.output;
    EXPECT_NE(run.output.find("NOTE      trial: not run, since the module would not load\n"), std::string::npos)
        << run.output;
}

// The engine loads its runtime DLL from its own folder, never from the module's: the check reads
// the engine folder's copy, whatever lies beside the module.
TEST(FolderCheckTest, TheEngineFoldersFilesAreReadFromTheEngineFolder) {
    struct Row {
        const char* what;
        std::map<std::string, std::vector<uint8_t>> extra;
        Verdict verdict;
        std::string line;
    };
    const std::vector<uint8_t> whole = Runtime({"??2@YAPAXI@Z", "??3@YAXPAX@Z"});
    const std::vector<uint8_t> lacking = Runtime({"??2@YAPAXI@Z"});
    const Row rows[] = {
        {"a sound runtime in the engine folder, a broken one beside the module",
         {{"E:\\e\\msvcrt.dll", whole}, {"M:\\m\\msvcrt.dll", lacking}}, Verdict::kCompatible,
         "ok        system: msvcrt.dll (the engine folder's) has every function the module imports from it\n"},
        {"a broken runtime in the engine folder, a sound one beside the module",
         {{"E:\\e\\msvcrt.dll", lacking}, {"M:\\m\\msvcrt.dll", whole}}, Verdict::kNotCompatible,
         "MISSING   the engine folder's msvcrt.dll has no ??3@YAXPAX@Z, which the module imports\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        MemoryPlatform platform = Installed();
        platform.files.insert(row.extra.begin(), row.extra.end());
        const Checked run = Check(platform, kModule, "E:\\e");
        EXPECT_EQ(static_cast<int>(run.judgement.verdict), static_cast<int>(row.verdict)) << run.output;
        EXPECT_NE(run.output.find(row.line), std::string::npos) << run.output;
        for (const std::string& read : platform.reads) {
            EXPECT_NE(read, "M:\\m\\msvcrt.dll") << run.output;
        }
    }
}

// Windows opens "E:\e. " as E:\e, but "E:\e. \Velkor.dll" is no file: the engine's library is
// joined to the folder as the system opens it, and the trial gets that folder.
TEST(FolderCheckTest, TheEngineFolderIsJoinedAsTheSystemOpensIt) {
    MemoryPlatform platform = Installed();
    platform.folders.insert("E:\\e. ");
    platform.opened["E:\\e. "] = "E:\\e";
    const Checked run = Check(platform, kModule, "E:\\e. ");
    EXPECT_EQ(run.judgement.verdict, Verdict::kCompatible) << run.output;
    EXPECT_NE(run.output.find("engine    E:\\e\\Velkor.dll\n"), std::string::npos) << run.output;
    ASSERT_EQ(platform.trials.size(), 1u);
    EXPECT_EQ(platform.trials[0].second, "E:\\e");
}

TEST(FolderCheckTest, TheLastPartOfAFolderEndsAsWindowsResolvesIt) {
    struct Row {
        const char* given;
        const char* resolved;
        const char* opened;
    };
    const Row rows[] = {
        {"C:\\x\\ok ", "C:\\x\\ok", "C:\\x\\ok"},
        {"C:\\x\\ok. . ", "C:\\x\\ok", "C:\\x\\ok"},
        {"C:\\x\\ok...", "C:\\x\\ok", "C:\\x\\ok"},
        {".\\ok  ", "Z:\\w\\ok", ".\\ok"},       // relative: the user's spelling stays
        {"ok ", "Z:\\w\\ok", "ok"},
        {"C:/x/ok .", "C:\\x\\ok", "C:/x/ok"},
        {"C:\\x\\ok", "C:\\x\\ok", "C:\\x\\ok"},
        {"C:\\x\\ok\\", "C:\\x\\ok\\", "C:\\x\\ok\\"},  // a closing separator: nothing is dropped
        {"..", "Z:\\", ".."},
        {"C:\\x\\.", "C:\\x", "C:\\x\\."},
        {"C:\\x\\a.b", "C:\\x\\a.b", "C:\\x\\a.b"},
        {"C:\\x\\ok x", "C:\\x\\ok x", "C:\\x\\ok x"},  // a space inside the name stays
        {"Q:", "Q:\\", "Q:"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(hst::check::LastPartAsResolved(row.given, row.resolved), row.opened) << row.given;
    }
}

// Named the folder of plug-ins below the engine folder (it has no Velkor.dll, the folder above has),
// the check says which folder to name and the command to type: the one given, every option kept,
// ending in the engine folder, quoted where a shell needs it.
TEST(FolderCheckTest, AFolderOfPluginsIsToldTheCommandForTheEngineFolder) {
    struct Row {
        const char* what;
        std::string engineFolder;  // the one that holds Velkor.dll
        std::string named;
        std::string beforeFolder;  // the command given, up to its engine folder
        std::string command;       // the command to type
    };
    const std::string spacedModule = std::string("\"M:\\my m\\") + kTimerFile + "\"";
    const Row rows[] = {
        {"no options", "E:\\e", "E:\\e\\Plugins", "hst_check", "hst_check E:\\e"},
        {"a closing separator", "E:\\e", "E:\\e\\Plugins\\", "hst_check", "hst_check E:\\e"},
        {"a space in the engine folder", "E:\\my e", "E:\\my e\\Plugins", "hst_check", "hst_check \"E:\\my e\""},
        {"a module", "E:\\e", "E:\\e\\Plugins", "hst_check --module " + spacedModule,
         "hst_check --module " + spacedModule + " E:\\e"},
        {"a module and a space", "E:\\my e", "E:\\my e\\Plugins\\", "hst_check --module " + spacedModule,
         "hst_check --module " + spacedModule + " \"E:\\my e\""},
        {"the comparison's options", "E:\\e", "E:\\e\\Plugins", "hst_check --against M:\\old\\o.dll --seed 7 --jobs 2",
         "hst_check --against M:\\old\\o.dll --seed 7 --jobs 2 E:\\e"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        MemoryPlatform platform;
        platform.folders = {"M:\\m", row.engineFolder, row.named};
        platform.files[kModule] = SampleModule().Build();
        platform.files[row.engineFolder + "\\Velkor.dll"] = MatchingEngine().Build();
        const Checked run = Check(platform, kModule, row.named, {"--module", row.beforeFolder});
        EXPECT_EQ(run.judgement.verdict, Verdict::kCannotTell) << run.output;
        EXPECT_EQ(run.judgement.reason, "the engine's library is not in the engine folder");
        const std::string library = row.named + (row.named.back() == '\\' ? "" : "\\") + "Velkor.dll";
        EXPECT_NE(run.output.find("ERROR     there is no " + library + "; the folder above holds the engine's "
                                  "Velkor.dll: name the folder that holds it, even where the plug-ins go in a folder "
                                  "below: " + row.command + "\n"),
                  std::string::npos)
            << run.output;
        EXPECT_TRUE(platform.trials.empty()) << run.output;
    }
    // Where the folder above has no Velkor.dll either, there is no folder to suggest.
    MemoryPlatform platform;
    platform.folders = {"M:\\m", "E:\\e", "E:\\e\\Plugins"};
    platform.files[kModule] = SampleModule().Build();
    const Checked run = Check(platform, kModule, "E:\\e\\Plugins", {"--module", "hst_check"});
    EXPECT_EQ(run.judgement.verdict, Verdict::kCannotTell) << run.output;
    EXPECT_NE(run.output.find("ERROR     there is no E:\\e\\Plugins\\Velkor.dll: name the folder that holds the engine's "
                              "core library, Velkor.dll\n"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("folder above"), std::string::npos) << run.output;
}

// The engine finds a channel module by its GUID name: ours under any other name is never loaded.
TEST(FolderCheckTest, OurModuleUnderAnotherNameIsNotCompatible) {
    for (const std::string name : {"HighSpeedTimer.dll", "F9388FDD-EEEA-459F-9246-E7AC017E0063.dll"}) {
        SCOPED_TRACE(name);
        const MemoryPlatform platform = Installed(name);
        const Checked run = Check(platform, "M:\\m\\" + name, "E:\\e");
        EXPECT_EQ(run.judgement.verdict, Verdict::kNotCompatible) << run.output;
        EXPECT_NE(run.output.find("ERROR     file: the module is the HighSpeedTimer module, but its file is named " +
                                  name + ": the engine finds channel modules by their GUID names and looks for "
                                  "F9388FDD-EEEA-459F-9246-E7AC017E0062.dll; copy the module under that name into "
                                  "the plug-in folder, where the engine looks for channel modules (the engine folder "
                                  "or one below it)\n"),
                  std::string::npos)
            << run.output;
        EXPECT_TRUE(platform.trials.empty()) << run.output;
    }
    // Its own name in any case is its name, as Windows compares file names.
    const MemoryPlatform lower = Installed("f9388fdd-eeea-459f-9246-e7ac017e0062.dll");
    const Checked run = Check(lower, "M:\\m\\f9388fdd-eeea-459f-9246-e7ac017e0062.dll", "E:\\e");
    EXPECT_EQ(run.judgement.verdict, Verdict::kCompatible) << run.output;
    EXPECT_EQ(run.output.find("ERROR"), std::string::npos) << run.output;
}

// A plug-in author's module built on the SDK (it imports the timer class from our module) that
// left out the entries is told what a channel module exports and how the SDK makes it; a file that
// is no channel module at all still cannot be judged.
TEST(FolderCheckTest, AnAuthorsModuleWithoutItsEntriesIsToldHowTheSdkMakesThem) {
    struct Row {
        const char* what;
        std::vector<std::string> exports;
        bool builtOnTheSdk;
        Verdict verdict;
        std::string line;
        std::string reason;
    };
    const Row rows[] = {
        {"an author's module without GetType and InitDLL", {"?Helper@@YAXXZ"}, true, Verdict::kNotCompatible,
         "ERROR     entries: M:\\m\\026F43AA-5EF7-47F0-8F2C-43D6E31971C8.dll is a channel module built on the "
         "HighSpeedTimer SDK, but it exports no GetType: the engine calls a channel module through GetType and "
         "InitDLL, exported under those plain names (C linkage, __cdecl); the SDK's header exports the module's own "
         "definitions when HST_EXPORT_ENTRIES is defined before <HighSpeedTimer/HighSpeedTimerPlugin.h> is included "
         "(docs/sdk.md, \"A module of one's own\")\n",
         ""},
        {"an author's module with GetType only", {"GetType"}, true, Verdict::kNotCompatible,
         "is a channel module built on the HighSpeedTimer SDK, but it exports no InitDLL: ", ""},
        {"a library that is no channel module", {"?Helper@@YAXXZ"}, false, Verdict::kCannotTell,
         "ERROR     M:\\m\\026F43AA-5EF7-47F0-8F2C-43D6E31971C8.dll is not a HighSpeedTimer module: it exports no "
         "GetType\n",
         "the module is not a HighSpeedTimer module"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        PeFixture module = SampleModule();
        module.moduleName = "026F43AA-5EF7-47F0-8F2C-43D6E31971C8.dll";
        module.exports = row.exports;
        if (row.builtOnTheSdk) {
            module.imports.push_back({kTimerFile, {"??0Zem_HighSpeedTimer@@QAE@XZ"}});
        }
        const std::string file = "026F43AA-5EF7-47F0-8F2C-43D6E31971C8.dll";
        const MemoryPlatform platform = Installed(file, module);
        const Checked run = Check(platform, "M:\\m\\" + file, "E:\\e");
        EXPECT_EQ(static_cast<int>(run.judgement.verdict), static_cast<int>(row.verdict)) << run.output;
        EXPECT_EQ(run.judgement.reason, row.reason);
        EXPECT_NE(run.output.find(row.line), std::string::npos) << run.output;
        EXPECT_TRUE(platform.trials.empty()) << run.output;
    }
}

}  // namespace

namespace {

// The trial tells the core library's folder by its identity, opened from the name the loader
// reports: a share's file must come back as a path that opens.
TEST(FolderCheckTest, ALoadedLibrarysReportedNameOpensAsAPath) {
    struct Row {
        const char* reported;
        const char* path;
    };
    const Row rows[] = {
        {"UNC\\server\\share\\ok\\Velkor.dll", "\\\\server\\share\\ok\\Velkor.dll"},
        {"unc\\server\\share\\Velkor.dll", "\\\\server\\share\\Velkor.dll"},
        {"\\??\\UNC\\server\\share\\Velkor.dll", "\\\\server\\share\\Velkor.dll"},
        {"\\??\\C:\\e\\Velkor.dll", "C:\\e\\Velkor.dll"},
        {"\\\\server\\share\\Velkor.dll", "\\\\server\\share\\Velkor.dll"},
        {"\\\\?\\UNC\\server\\share\\Velkor.dll", "\\\\?\\UNC\\server\\share\\Velkor.dll"},
        {"C:\\UNC\\Velkor.dll", "C:\\UNC\\Velkor.dll"},
        {"UNCLE\\Velkor.dll", "UNCLE\\Velkor.dll"},
        {"Z:\\e\\Velkor.dll", "Z:\\e\\Velkor.dll"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(hst::check::LoadedFileAsPath(row.reported), row.path) << row.reported;
    }
}

}  // namespace
