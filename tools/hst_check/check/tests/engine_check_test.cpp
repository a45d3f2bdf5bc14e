// The engine check's comparison on images made in memory: a module, an engine's core library and
// the engine folder's other files, each whole or changed in one way, judged by the verdict, the
// problems counted and the findings reported.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "EngineCheck.h"
#include "Paths.h"
#include "PeFixture.h"

namespace {

using hst::check::Judgement;
using hst::check::Verdict;

// A disk with nothing on it: the comparison reads the engine folder through its FolderReader, and
// the platform's files only fill their place.
class NoFiles final : public hst::check::Files {
public:
    char Separator() const override { return '/'; }
    hst::check::PathKind KindOf(const std::string&) const override { return hst::check::PathKind::kMissing; }
    std::optional<std::vector<uint8_t>> Read(const std::string&) const override { return std::nullopt; }
    bool SameFile(const std::string& a, const std::string& b) const override { return a == b; }
    std::optional<std::string> DefaultModule() const override { return std::nullopt; }
};
const NoFiles kNoFiles;

// The native system's seams: files only, decorated names shown as they are, no system libraries.
const hst::check::CheckPlatform kNatively{kNoFiles};

// An engine exporting every name the sample module imports, allocating with msvcrt.dll as it does.
PeFixture MatchingEngine() {
    PeFixture engine = SampleEngineLibrary();
    engine.exports = {"??0Kro_Channel@@QAE@XZ", "?DoEvent@Kro_Channel@@UAEXHK@Z", "?GetTimeStamp@Kro_Channel@@UAEKXZ"};
    engine.imports = {{"msvcrt.dll", {"??2@YAPAXI@Z", "??3@YAXPAX@Z"}}};
    return engine;
}

PeFixture Runtime(std::vector<std::string> exports) {
    PeFixture runtime;
    runtime.moduleName = "msvcrt.dll";
    runtime.exports = std::move(exports);
    return runtime;
}

// The engine folder's files other than its core library, by name.
using FolderFiles = std::map<std::string, std::vector<uint8_t>>;

struct Outcome {
    Judgement judgement;
    int problems = 0;
    std::string output;
};

// A Windows system's libraries as files (what the system folder holds), with the check of the
// module's own system imports left out: the engine folder's libraries' imports are checked
// against these.
class SystemFiles final : public hst::check::SystemLibraries {
public:
    explicit SystemFiles(FolderFiles system) : system_(std::move(system)) {}
    int CheckSystemLibrary(const hst::pe::Image&, std::string_view, hst::Report&) const override { return 0; }
    std::optional<std::vector<uint8_t>> ReadSystemLibrary(std::string_view name) const override {
        for (const auto& [file, bytes] : system_) {
            if (hst::check::SameModuleName(file, name)) {
                return bytes;
            }
        }
        return std::nullopt;
    }

private:
    FolderFiles system_;
};

// Windows' seams with these system libraries.
struct WithSystemFiles {
    explicit WithSystemFiles(FolderFiles system) : libraries(std::move(system)) {}
    SystemFiles libraries;
    hst::check::CheckPlatform platform{kNoFiles, nullptr, &libraries, nullptr};
};

Outcome Compare(const std::vector<uint8_t>& moduleFile, const std::vector<uint8_t>& engineFile, const FolderFiles& folder,
                const hst::check::CheckPlatform& platform = kNatively) {
    hst::pe::Image module;
    hst::pe::Image engine;
    EXPECT_EQ(module.Open(moduleFile), hst::pe::Status::kOk);
    EXPECT_EQ(engine.Open(engineFile), hst::pe::Status::kOk);
    const hst::check::FolderReader read = [&](std::string_view name) -> std::optional<std::vector<uint8_t>> {
        const auto found = folder.find(std::string(name));
        return found == folder.end() ? std::nullopt : std::optional<std::vector<uint8_t>>(found->second);
    };
    Outcome outcome;
    hst::KeptReport report;
    outcome.judgement = hst::check::CompareWithEngine(module, engine, read, platform, report, outcome.problems);
    outcome.output = report.Text();
    return outcome;
}

struct Case {
    const char* what;
    std::function<std::vector<uint8_t>()> module;
    std::function<std::vector<uint8_t>()> engine;
    FolderFiles folder;
    Verdict verdict;
    int problems;
    std::vector<std::string> lines;   // findings that must be reported
    std::vector<std::string> absent;  // and findings that must not
    std::string reason = "";          // for "cannot tell"
};

std::vector<uint8_t> Sample() { return SampleModule().Build(); }

// An engine whose DoEvent is forwarded to the library 'dll' (named without ".dll").
std::vector<uint8_t> ForwardingDoEvent(const std::string& dll) {
    PeFixture engine = MatchingEngine();
    engine.forwarders["?DoEvent@Kro_Channel@@UAEXHK@Z"] = dll + ".?DoEvent@Kro_Channel@@UAEXHK@Z";
    return engine.Build();
}

// The library a forwarder leads to, with 'exports'.
PeFixture ForwardTargetFixture(std::vector<std::string> exports) {
    PeFixture library = MatchingEngine();
    library.moduleName = "VelkorImpl.dll";
    library.exports = std::move(exports);
    return library;
}
std::vector<uint8_t> ForwardTarget(std::vector<std::string> exports) {
    return ForwardTargetFixture(std::move(exports)).Build();
}
// A library between the engine's and the one with the code: it forwards DoEvent on to 'dll'.
std::vector<uint8_t> SecondHop(const std::string& dll) {
    PeFixture library = ForwardTargetFixture(MatchingEngine().exports);
    library.forwarders["?DoEvent@Kro_Channel@@UAEXHK@Z"] = dll + ".?DoEvent@Kro_Channel@@UAEXHK@Z";
    return library.Build();
}

// A plug-in author's channel module, built on the timer's SDK: it imports the timer class's
// constructor from the HighSpeedTimer module.
constexpr const char* kTimerModule = "F9388FDD-EEEA-459F-9246-E7AC017E0062.dll";
std::vector<uint8_t> AuthorsModule() {
    PeFixture module = SampleModule();
    module.imports.push_back({kTimerModule, {"??0Zem_HighSpeedTimer@@QAE@XZ"}});
    return module.Build();
}
std::vector<uint8_t> TimerModule(std::vector<std::string> exports) {
    PeFixture timer;
    timer.moduleName = kTimerModule;
    timer.exports = std::move(exports);
    return timer.Build();
}
std::vector<uint8_t> Matching() { return MatchingEngine().Build(); }

TEST(EngineCheckTest, ComparesTheModuleWithTheEngineFolder) {
    const Case cases[] = {
        {"an engine with every name and the same runtime", Sample, Matching, {}, Verdict::kCompatible, 0,
         {"ok        names: the engine's Velkor.dll exports all 3 names the module imports from it\n",
          "ok        runtime: the engine's Velkor.dll allocates with msvcrt.dll, as the module does\n",
          "NOTE      system: msvcrt.dll is checked against the running system on Windows only\n"},
         {"ERROR", "MISSING"}},
        {"an engine whose DoEvent takes an unsigned int", Sample, [] { return SampleEngineLibrary().Build(); }, {},
         Verdict::kNotCompatible, 1,
         {"MISSING   needs `?DoEvent@Kro_Channel@@UAEXHK@Z`; the engine's library has "
          "`?DoEvent@Kro_Channel@@UAEXHI@Z`\n",
          "lacks 1 of the 3 names", "WARNING   runtime: the engine's Velkor.dll allocates with msvcr71.dll"},
         {}},
        {"an engine without the module's member at all", Sample,
         [] {
             PeFixture engine = MatchingEngine();
             engine.exports.erase(engine.exports.begin() + 1);
             return engine.Build();
         },
         {}, Verdict::kNotCompatible, 1, {"; the engine's library has no member of that name\n"}, {}},
        {"a library under the core library's name that exports none of the engine's names", Sample,
         [] {
             PeFixture engine = MatchingEngine();
             engine.exports = {"GetType", "InitDLL"};
             return engine.Build();
         },
         {}, Verdict::kCannotTell, 0,
         {"ERROR     names: the Velkor.dll in the engine folder exports none of the 3 names the module imports"},
         {"lacks 3 of the 3", "MISSING", "runtime:", "system:"}, "the library is not the engine's core library"},
        {"an engine that allocates with nothing", Sample,
         [] {
             PeFixture engine = MatchingEngine();
             engine.imports.clear();
             return engine.Build();
         },
         {}, Verdict::kCompatible, 0, {"NOTE      runtime: the engine's Velkor.dll imports no operator new or delete"}, {}},
        {"a module that allocates with nothing",
         [] {
             PeFixture module = SampleModule();
             module.imports.pop_back();
             return module.Build();
         },
         Matching, {}, Verdict::kNotCompatible, 1, {"ERROR     runtime: the module imports no operator new or delete\n"},
         {"system: msvcrt.dll"}},
        {"a runtime DLL in the engine's folder with every name", Sample, Matching,
         {{"msvcrt.dll", Runtime({"??2@YAPAXI@Z", "??3@YAXPAX@Z", "printf"}).Build()}}, Verdict::kCompatible, 0,
         {"ok        system: msvcrt.dll (the engine folder's) has every function the module imports from it\n"},
         {"msvcrt.dll is checked against the running system"}},
        {"a runtime DLL in the engine's folder without operator delete", Sample, Matching,
         {{"msvcrt.dll", Runtime({"??2@YAPAXI@Z"}).Build()}}, Verdict::kNotCompatible, 2,
         {"MISSING   the engine folder's msvcrt.dll has no ??3@YAXPAX@Z, which the module imports\n",
          "MISSING   the engine's Velkor.dll imports ??3@YAXPAX@Z from msvcrt.dll, which the engine folder's msvcrt.dll "
          "does not export\n"},
         {"ok        system: msvcrt.dll"}},
        {"a runtime DLL in the engine's folder that is no image", Sample, Matching,
         {{"msvcrt.dll", {'t', 'e', 'x', 't'}}}, Verdict::kCannotTell, 0,
         {"ERROR     the engine folder's msvcrt.dll is not a PE image"}, {}, "the runtime DLL's tables cannot be read"},
        {"an author's module, with the HighSpeedTimer module in the engine folder", AuthorsModule, Matching,
         {{kTimerModule, TimerModule({"??0Zem_HighSpeedTimer@@QAE@XZ", "InitDLL"})}}, Verdict::kCompatible, 0,
         {"ok        timer: the engine folder's F9388FDD-EEEA-459F-9246-E7AC017E0062.dll exports the name the module "
          "imports from it\n"},
         {"ERROR"}},
        {"an author's module, without the HighSpeedTimer module in the engine folder", AuthorsModule, Matching, {},
         Verdict::kNotCompatible, 1,
         {"ERROR     timer: the module imports 1 name from F9388FDD-EEEA-459F-9246-E7AC017E0062.dll, the "
          "HighSpeedTimer module, which is not in the engine folder"},
         {}},
        {"an author's module, with another build of the HighSpeedTimer module", AuthorsModule, Matching,
         {{kTimerModule, TimerModule({"InitDLL"})}}, Verdict::kNotCompatible, 1,
         {"MISSING   the engine folder's F9388FDD-EEEA-459F-9246-E7AC017E0062.dll has no ??0Zem_HighSpeedTimer@@QAE@XZ"},
         {"ok        timer:"}},
        {"an engine whose export of a needed name has an ordinal past its address table", Sample,
         [] {
             PeFixture::Layout layout{};
             std::vector<uint8_t> engine = MatchingEngine().Build(&layout);
             Put16(engine, layout.exportOrdinals, 0xFFFF);
             return engine;
         },
         {}, Verdict::kNotCompatible, 1,
         {"ERROR     names: Windows would refuse to load the module: 1 name it imports from the engine's Velkor.dll "
          "cannot be bound",
          "MISSING   the engine's Velkor.dll's export ??0Kro_Channel@@QAE@XZ: its ordinal 65536 (index 65535) is past the "
          "3 entries of the export address table"},
         {}},
        {"an engine whose export of a needed name has the address 0", Sample,
         [] {
             PeFixture::Layout layout{};
             std::vector<uint8_t> engine = MatchingEngine().Build(&layout);
             Put32(engine, layout.exportAddresses + 4, 0);
             return engine;
         },
         {}, Verdict::kNotCompatible, 1, {"its address in the export address table is 0"}, {}},
        {"an engine that forwards a needed name to a library in its folder that has it", Sample,
         [] { return ForwardingDoEvent("VelkorImpl"); },
         {{"VelkorImpl.dll", ForwardTarget(MatchingEngine().exports)}},
         Verdict::kCompatible, 0, {"ok        names: the engine's Velkor.dll exports all 3 names"}, {"ERROR"}},
        {"an engine that forwards a needed name to a library that lacks it", Sample,
         [] { return ForwardingDoEvent("VelkorImpl"); },
         {{"VelkorImpl.dll", ForwardTarget({"??0Kro_Channel@@QAE@XZ"})}},
         Verdict::kNotCompatible, 1,
         {"the engine's Velkor.dll forwards to VelkorImpl.?DoEvent@Kro_Channel@@UAEXHK@Z, which the engine folder's "
          "VelkorImpl.dll does not export"},
         {}},
        {"an engine that forwards a needed name to a library whose export names cannot be read", Sample,
         [] { return ForwardingDoEvent("VelkorImpl"); },
         {{"VelkorImpl.dll",
           [] {
               PeFixture::Layout layout{};
               std::vector<uint8_t> library = ForwardTargetFixture(MatchingEngine().exports).Build(&layout);
               Put32(library, layout.exportDirectory + 32, 0x00900000u);  // AddressOfNames, outside every section
               return library;
           }()}},
         Verdict::kNotCompatible, 1,
         {"MISSING   the engine's Velkor.dll forwards to VelkorImpl.?DoEvent@Kro_Channel@@UAEXHK@Z, but the export "
          "tables of the engine folder's VelkorImpl.dll cannot be read: it is a corrupt PE image"},
         {"does not export"}},
        {"an engine that forwards a needed name to a library neither in its folder nor Windows', checked natively",
         Sample, [] { return ForwardingDoEvent("Missing"); }, {}, Verdict::kNotCompatible, 1,
         {"MISSING   the engine's Velkor.dll forwards to Missing.?DoEvent@Kro_Channel@@UAEXHK@Z, but Missing.dll is "
          "neither in the engine folder nor one of Windows' own libraries\n"},
         {"ok        names", "forwards names to system libraries"}},
        {"an engine that forwards a needed name to Windows' own library, checked natively", Sample,
         [] { return ForwardingDoEvent("KERNEL32"); }, {}, Verdict::kCompatible, 0,
         {"NOTE      names: the engine's Velkor.dll forwards names to system libraries, which are followed on Windows "
          "only"},
         {"ERROR"}},
        {"an engine that forwards a needed name through two libraries in its folder", Sample,
         [] { return ForwardingDoEvent("VelkorImpl"); },
         {{"VelkorImpl.dll", SecondHop("VelkorCore")}, {"VelkorCore.dll", ForwardTarget(MatchingEngine().exports)}},
         Verdict::kCompatible, 0, {"ok        names: the engine's Velkor.dll exports all 3 names"}, {"ERROR"}},
        {"an engine that forwards a needed name through two libraries, the second's export damaged", Sample,
         [] { return ForwardingDoEvent("VelkorImpl"); },
         {{"VelkorImpl.dll", SecondHop("VelkorCore")},
          {"VelkorCore.dll",
           [] {
               PeFixture::Layout layout{};
               std::vector<uint8_t> core = ForwardTargetFixture(MatchingEngine().exports).Build(&layout);
               Put32(core, layout.exportAddresses + 4, 0);  // DoEvent, the second in ordinal order
               return core;
           }()}},
         Verdict::kNotCompatible, 1,
         {"MISSING   the engine folder's VelkorCore.dll's export ?DoEvent@Kro_Channel@@UAEXHK@Z: its address in the "
          "export address table is 0\n"},
         {"ok        names"}},
        {"an engine that forwards a needed name through two libraries, the second lacking it", Sample,
         [] { return ForwardingDoEvent("VelkorImpl"); },
         {{"VelkorImpl.dll", SecondHop("VelkorCore")}, {"VelkorCore.dll", ForwardTarget({"??0Kro_Channel@@QAE@XZ"})}},
         Verdict::kNotCompatible, 1,
         {"MISSING   the engine folder's VelkorImpl.dll forwards to VelkorCore.?DoEvent@Kro_Channel@@UAEXHK@Z, which "
          "the engine folder's VelkorCore.dll does not export\n"},
         {"ok        names"}},
        {"an engine whose export names are out of the loader's order", Sample,
         [] {
             PeFixture::Layout layout{};
             std::vector<uint8_t> engine = MatchingEngine().Build(&layout);
             const uint32_t first = Get32(engine, layout.exportNames);
             Put32(engine, layout.exportNames, Get32(engine, layout.exportNames + 4));
             Put32(engine, layout.exportNames + 4, first);
             return engine;
         },
         {}, Verdict::kNotCompatible, 1,
         {"ERROR     names: Windows would not find every name in the engine's Velkor.dll: the export names are not sorted"},
         {}},
        {"an engine whose SizeOfImage is 0", Sample,
         [] {
             std::vector<uint8_t> engine = Matching();
             Put32(engine, OptionalHeaderAt(engine) + 56, 0);
             return engine;
         },
         {}, Verdict::kNotCompatible, 1,
         {"ERROR     image: Windows would refuse to load Velkor.dll (SizeOfImage 0 is smaller than its sections"},
         {"SizeOfHeaders"}},
        {"an engine whose import directory lies outside every section", Sample,
         [] {
             std::vector<uint8_t> engine = Matching();
             PointImportsOutside(engine);
             return engine;
         },
         {}, Verdict::kCannotTell, 0, {"ERROR     the engine's library is a corrupt PE image"},
         {"runtime:", "system:"}, "the library's tables cannot be read"},
        {"an engine whose import descriptors share one huge array of thunks", Sample,
         [] { return SharedThunksImage(4096, 65535, 4095); }, {}, Verdict::kCannotTell, 0,
         {"ERROR     the engine's library is too large to check"}, {"names:", "MISSING", "runtime:"},
         "the library's tables are too large to check"},
        {"an engine whose export names lie outside every section", Sample,
         [] {
             PeFixture::Layout layout{};
             std::vector<uint8_t> engine = MatchingEngine().Build(&layout);
             Put32(engine, layout.exportDirectory + 32, 0x00900000u);
             return engine;
         },
         {}, Verdict::kCannotTell, 0, {"ERROR     the engine's library is a corrupt PE image"}, {"MISSING", "names:"},
         "the library's tables cannot be read"},
        {"a module whose imported DLL's name lies outside every section",
         [] {
             PeFixture::Layout layout{};
             std::vector<uint8_t> module = SampleModule().Build(&layout);
             Put32(module, layout.importDescriptors + 12, 0xFFFFFFF0u);
             return module;
         },
         Matching, {}, Verdict::kCannotTell, 0, {"ERROR     the module is a corrupt PE image"}, {"names:"},
         "the module's tables cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome outcome = Compare(c.module(), c.engine(), c.folder);
        EXPECT_EQ(static_cast<int>(outcome.judgement.verdict), static_cast<int>(c.verdict)) << outcome.output;
        EXPECT_EQ(outcome.problems, c.problems) << outcome.output;
        EXPECT_EQ(outcome.judgement.reason, c.reason);
        for (const std::string& line : c.lines) {
            EXPECT_NE(outcome.output.find(line), std::string::npos) << "no \"" << line << "\" in:\n" << outcome.output;
        }
        for (const std::string& line : c.absent) {
            EXPECT_EQ(outcome.output.find(line), std::string::npos) << "\"" << line << "\" in:\n" << outcome.output;
        }
    }
}

// A library named 'name' exporting 'exports' and importing 'imports'.
std::vector<uint8_t> Library(const std::string& name, std::vector<std::string> exports,
                             std::vector<std::pair<std::string, std::vector<std::string>>> imports = {},
                             std::map<std::string, std::string> forwarders = {}) {
    PeFixture library;
    library.moduleName = name;
    library.exports = std::move(exports);
    library.imports = std::move(imports);
    library.forwarders = std::move(forwarders);
    return library.Build();
}

// The matching engine, importing besides its runtime 'imports'.
std::function<std::vector<uint8_t>()> EngineImporting(std::vector<std::pair<std::string, std::vector<std::string>>> imports) {
    return [imports] {
        PeFixture engine = MatchingEngine();
        engine.imports.insert(engine.imports.end(), imports.begin(), imports.end());
        return engine.Build();
    };
}

// Windows refuses a load for one function that a library it brings in lacks; Wine binds a stub,
// so the files are the only witness. Each library the module's load brings in from the engine
// folder has its imports checked against the system's files (or, natively, is said not to be).
TEST(EngineCheckTest, TheEngineFoldersLibrariesImportsAreBoundAsWindowsBindsThem) {
    const std::vector<uint8_t> kernel32 = Library("kernel32.dll", {"GetTickCount", "HeapAlloc", "Sleep"}, {},
                                                  {{"HeapAlloc", "ntdll.RtlAllocateHeap"}});
    const std::vector<uint8_t> ntdll = Library("ntdll.dll", {"RtlAllocateHeap"});
    const std::vector<uint8_t> msvcrt = Runtime({"??2@YAPAXI@Z", "??3@YAXPAX@Z", "printf"}).Build();
    // An API set's name resolves to the library that hosts it, as the system reports it.
    const std::vector<uint8_t> apiSet = Library("api-ms-win-core-synch-l1-2-0.dll", {"Sleep"}, {},
                                                {{"Sleep", "kernel32.Sleep"}});
    const FolderFiles windows = {{"kernel32.dll", kernel32}, {"ntdll.dll", ntdll}, {"msvcrt.dll", msvcrt},
                                 {"api-ms-win-core-synch-l1-2-0.dll", apiSet}};
    const WithSystemFiles onWindows(windows);
    const WithSystemFiles lackingNtdll(
        {{"kernel32.dll", kernel32}, {"ntdll.dll", Library("ntdll.dll", {"RtlFreeHeap"})}, {"msvcrt.dll", msvcrt}});
    // A kernel32.dll whose export names lie outside every section.
    const std::vector<uint8_t> brokenKernel32 = [] {
        PeFixture library;
        library.moduleName = "kernel32.dll";
        library.exports = {"GetTickCount"};
        PeFixture::Layout layout{};
        std::vector<uint8_t> bytes = library.Build(&layout);
        Put32(bytes, layout.exportDirectory + 32, 0x00900000u);  // AddressOfNames
        return bytes;
    }();
    const WithSystemFiles damagedKernel32({{"kernel32.dll", brokenKernel32}, {"msvcrt.dll", msvcrt}});
    FolderFiles withComctl32Files = windows;
    withComctl32Files["comctl32.dll"] = Library("comctl32.dll", {"InitCommonControlsEx"});
    const WithSystemFiles withComctl32(withComctl32Files);
    struct Row {
        const char* what;
        std::function<std::vector<uint8_t>()> engine;
        FolderFiles folder;
        const hst::check::CheckPlatform* platform;
        Verdict verdict;
        int problems;
        std::vector<std::string> lines;
        std::vector<std::string> absent;
    };
    const Row rows[] = {
        {"an engine whose system imports are all there", EngineImporting({{"kernel32.dll", {"GetTickCount", "HeapAlloc"}}}),
         {}, &onWindows.platform, Verdict::kCompatible, 0,
         {"ok        system: the engine folder's Velkor.dll finds every function it imports from msvcrt.dll and "
          "kernel32.dll\n"},
         {"ERROR", "MISSING"}},
        {"an engine importing from kernel32.dll a function it does not export",
         EngineImporting({{"kernel32.dll", {"GetTickCount", "HstNoSuchFunction"}}}), {}, &onWindows.platform,
         Verdict::kNotCompatible, 1,
         {"ERROR     system: Windows would refuse to load the module: 1 function that the engine folder's libraries "
          "import cannot be bound\n",
          "MISSING   the engine's Velkor.dll imports HstNoSuchFunction from kernel32.dll, which this system's "
          "kernel32.dll does not export\n"},
         {"ok        system: the engine folder's"}},
        {"an engine importing a function that kernel32.dll forwards to a library lacking it",
         EngineImporting({{"kernel32.dll", {"HeapAlloc"}}}),
         {}, &lackingNtdll.platform,
         Verdict::kNotCompatible, 1,
         {"MISSING   the engine's Velkor.dll imports HeapAlloc: this system's kernel32.dll forwards to "
          "ntdll.RtlAllocateHeap, which this system's ntdll.dll does not export\n"},
         {}},
        {"an engine importing through an API set", EngineImporting({{"api-ms-win-core-synch-l1-2-0.dll", {"Sleep"}}}), {},
         &onWindows.platform, Verdict::kCompatible, 0, {"find", "api-ms-win-core-synch-l1-2-0.dll"}, {"MISSING"}},
        {"an engine importing from a library that is on no system", EngineImporting({{"HstNoSuchLibrary.dll", {"F"}}}),
         {}, &onWindows.platform, Verdict::kNotCompatible, 1,
         {"MISSING   the engine's Velkor.dll imports F from HstNoSuchLibrary.dll, which is neither in the engine folder "
          "nor on this system\n"},
         {}},
        {"an engine whose library in its folder imports what kernel32.dll lacks",
         EngineImporting({{"VelkorImpl.dll", {"Helper"}}}),
         {{"VelkorImpl.dll", Library("VelkorImpl.dll", {"Helper"}, {{"kernel32.dll", {"HstNoSuchFunction"}}})}},
         &onWindows.platform, Verdict::kNotCompatible, 1,
         {"MISSING   the engine folder's VelkorImpl.dll imports HstNoSuchFunction from kernel32.dll, which this "
          "system's kernel32.dll does not export\n"},
         {}},
        {"an engine importing from its folder's library a function it does not export",
         EngineImporting({{"VelkorImpl.dll", {"Helper", "Other"}}}),
         {{"VelkorImpl.dll", Library("VelkorImpl.dll", {"Helper"})}}, &onWindows.platform, Verdict::kNotCompatible, 1,
         {"MISSING   the engine's Velkor.dll imports Other from VelkorImpl.dll, which the engine folder's "
          "VelkorImpl.dll does not export\n"},
         {}},
        {"a library in the engine folder importing back from the core library what it lacks",
         EngineImporting({{"VelkorImpl.dll", {"Helper"}}}),
         {{"VelkorImpl.dll", Library("VelkorImpl.dll", {"Helper"}, {{"Velkor.dll", {"??0Kro_Channel@@QAE@XZ", "Gone"}}})}},
         &onWindows.platform, Verdict::kNotCompatible, 1,
         {"MISSING   the engine folder's VelkorImpl.dll imports Gone from Velkor.dll, which the engine's Velkor.dll "
          "does not export\n"},
         {"??0Kro_Channel"}},
        {"the runtime DLL in the engine folder importing what kernel32.dll lacks", EngineImporting({}),
         {{"msvcrt.dll", Library("msvcrt.dll", {"??2@YAPAXI@Z", "??3@YAXPAX@Z", "printf"},
                                 {{"kernel32.dll", {"HstNoSuchFunction"}}})}},
         &onWindows.platform, Verdict::kNotCompatible, 1,
         {"MISSING   the engine folder's msvcrt.dll imports HstNoSuchFunction from kernel32.dll, which this system's "
          "kernel32.dll does not export\n"},
         {}},
        {"a system library whose export table cannot be read: unchecked, not missing",
         EngineImporting({{"kernel32.dll", {"GetTickCount"}}}), {}, &damagedKernel32.platform, Verdict::kCompatible, 0,
         {"NOTE      system: this system's kernel32.dll is a corrupt PE image (a table or name lies outside the file's "
          "sections): what the engine folder's libraries import from it is not checked in the files\n"},
         {"MISSING", "ok        system: the engine folder's"}},
        {"a Visual C++ 2008 runtime, which only the side-by-side store holds: unchecked, not missing",
         EngineImporting({{"msvcr90.dll", {"malloc"}}}), {}, &onWindows.platform, Verdict::kCompatible, 0,
         {"NOTE      system: this system's msvcr90.dll is not in the system folder (the loader finds it in the "
          "side-by-side store, through the engine's manifest): what the engine folder's libraries import from it is "
          "not checked in the files\n"},
         {"MISSING"}},
        {"a common controls 6 function, which the system folder's older copy lacks: unchecked, not missing",
         EngineImporting({{"comctl32.dll", {"TaskDialogIndirect", "InitCommonControlsEx"}}}), {}, &withComctl32.platform,
         Verdict::kCompatible, 0,
         {"NOTE      system: this system's comctl32.dll is the system folder's copy, which lacks TaskDialogIndirect; "
          "the engine's manifest may select a newer one from the side-by-side store: what the engine folder's "
          "libraries import from it is not checked in the files\n"},
         {"MISSING"}},
        {"natively, what the engine imports from Windows is named, not passed in silence",
         EngineImporting({{"kernel32.dll", {"HstNoSuchFunction"}}}), {{"VelkorImpl.dll", Library("VelkorImpl.dll", {})}},
         &kNatively, Verdict::kCompatible, 0,
         {"NOTE      system: what the engine folder's Velkor.dll imports from msvcrt.dll and kernel32.dll is checked "
          "against the system's libraries on Windows only\n"},
         {"ok        system: the engine folder's"}},
        {"natively, an engine importing from a library neither in its folder nor Windows'",
         EngineImporting({{"HstNoSuchLibrary.dll", {"F"}}}), {}, &kNatively, Verdict::kNotCompatible, 1,
         {"MISSING   the engine's Velkor.dll imports F from HstNoSuchLibrary.dll, which is neither in the engine folder "
          "nor one of Windows' own libraries\n"},
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Outcome outcome = Compare(Sample(), row.engine(), row.folder, *row.platform);
        EXPECT_EQ(static_cast<int>(outcome.judgement.verdict), static_cast<int>(row.verdict)) << outcome.output;
        EXPECT_EQ(outcome.problems, row.problems) << outcome.output;
        for (const std::string& line : row.lines) {
            EXPECT_NE(outcome.output.find(line), std::string::npos) << "no \"" << line << "\" in:\n" << outcome.output;
        }
        for (const std::string& line : row.absent) {
            EXPECT_EQ(outcome.output.find(line), std::string::npos) << "\"" << line << "\" in:\n" << outcome.output;
        }
    }
}

TEST(EngineCheckTest, LeadsWithTheConclusionAndListsAScreenfulOfMissingNames) {
    PeFixture module = SampleModule();
    for (int i = 0; i < 30; ++i) {
        module.imports.front().second.push_back("?Extra" + std::to_string(i) + "@Kro_Channel@@QAEXXZ");
    }
    const Outcome outcome = Compare(module.Build(), Matching(), {});
    EXPECT_EQ(outcome.judgement.verdict, Verdict::kNotCompatible);
    EXPECT_EQ(outcome.problems, 30);
    const size_t conclusion = outcome.output.find("ERROR     names: the engine's Velkor.dll lacks 30 of the 33 names");
    ASSERT_NE(conclusion, std::string::npos) << outcome.output;
    EXPECT_LT(conclusion, outcome.output.find("MISSING")) << outcome.output;
    size_t listed = 0;
    for (size_t at = outcome.output.find("MISSING   needs"); at != std::string::npos;
         at = outcome.output.find("MISSING   needs", at + 1)) {
        ++listed;
    }
    EXPECT_EQ(listed, 20u) << outcome.output;
    EXPECT_NE(outcome.output.find("          ... and 10 more names (30 in all)\n"), std::string::npos) << outcome.output;
}

TEST(EngineCheckTest, EachVerdictHasItsLine) {
    struct Row {
        Judgement judgement;
        const char* text;
    };
    const Row rows[] = {
        {{Verdict::kCompatible, ""}, "compatible"},
        {{Verdict::kNamesCompatible, ""}, "names compatible; trial not run natively"},
        {{Verdict::kNotCompatible, ""}, "not compatible"},
        {{Verdict::kCannotTell, "the library's tables are too large to check"},
         "cannot tell: the library's tables are too large to check"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(hst::check::VerdictText(row.judgement), row.text);
    }
}

}  // namespace
