// hst_check: tells a user, before installing, whether the HighSpeedTimer module will load and work
// with the engine in a given folder, and what to do when not.
//   hst_check [--module PATH] ENGINE_FOLDER
//   hst_check [--module PATH] --against OTHER.dll [--seed N] [--sessions N] ENGINE_FOLDER
// Findings, one per line, and the verdict last go to standard output; usage errors to standard
// error. Exit status 0: compatible (warnings allowed); 1: not compatible, or cannot tell; 2: bad
// usage. With --against both modules are checked, then run side by side (compare/): 0 same
// behaviour (known differences allowed), 1 different or cannot tell.
#include <span>
#include <string>
#include <vector>

#include "CheckPlatform.h"
#include "ChildRunner.h"
#include "Comparison.h"
#include "EngineCheck.h"
#include "HostProgram.h"

// A named namespace, not an anonymous one: see HostProgram.h.
namespace hst_check_main {

// Returned for a --help run only. A check's exit status comes from its verdict instead, through
// PrintVerdict or CheckSideBySide.
constexpr int kDone = 0;
// Kept apart from 1, which a completed check returns for a bad verdict, so that a script can tell
// a mistyped command from an incompatible module.
constexpr int kBadUsage = 2;
// Size of the buffer CheckPaths gives FolderOf: a path of 1023 characters still fits with its
// terminator, and a longer one is answered with ".".
constexpr size_t kPathSize = 1024;
constexpr int kDefaultSessions = static_cast<int>(hst::compare::kDefaultSessions);  // about 6 s under Wine
constexpr uint64_t kMaxSessions = hst::compare::kMaxSessions;

// Printed to standard output for --help and through PrintError when no folder is named. The 300
// and the 1000000 are plain text here, not built from kDefaultSessions and kMaxSessions, so a
// change to either constant needs an edit here too, and the limit also in Parse's message.
const char kUsage[] =
    "usage: hst_check [--module PATH] ENGINE_FOLDER\n"
    "       hst_check [--module PATH] --against OTHER.dll [--seed N] [--sessions N] ENGINE_FOLDER\n"
    "  Checks whether the HighSpeedTimer module will load and work with the engine whose\n"
    "  Velkor.dll is in ENGINE_FOLDER: the names the module needs from it, the runtime DLL\n"
    "  both allocate with, and (on Windows, when every name resolves) a trial run.\n"
    "  --module PATH  the module's DLL to check (default on Windows: beside hst_check, or in ..\\bin\\)\n"
    "  --against OTHER.dll  also check OTHER.dll (the module the engine uses today), then run both\n"
    "                 side by side on scripted clocks and show where they behave differently\n"
    "  --seed N       the sessions of an earlier run (each run prints its seed)\n"
    "  --sessions N   how many sessions to run (1 to 1000000, default 300)\n"
    "  --help, -h, /? this text\n"
    "Exit status: 0 compatible, 1 not compatible or cannot tell, 2 bad usage; with --against,\n"
    "0 same behaviour, 1 different or cannot tell.\n";

// The three paths point into argv and are not copies; null means not given. seeded exists because
// 0 is a seed a user may ask for, and sessionsGiven because --sessions 300 must be told from the
// default when Parse looks for a missing --against.
struct Arguments {
    const char* modulePath = nullptr;
    const char* engineFolder = nullptr;
    const char* against = nullptr;
    uint64_t seed = 0;
    bool seeded = false;
    int sessions = kDefaultSessions;
    bool sessionsGiven = false;
    bool help = false;
};

// A decimal number of up to 64 bits.
bool ParseNumber(const char* text, uint64_t* value) {
    // Built in a local and handed over only once the whole text has passed, so *value is untouched
    // on failure.
    uint64_t number = 0;
    if (*text == '\0') {
        return false;
    }
    for (; *text != '\0'; ++text) {
        // The bound is tested before the multiplication: number may be at most 1844674407370955160
        // here, so that number * 10 + 9 still fits in 64 bits and cannot wrap round to a small
        // value that looks valid.
        if (*text < '0' || *text > '9' || number > (~uint64_t{0} - 9) / 10) {
            return false;
        }
        number = number * 10 + static_cast<uint64_t>(*text - '0');
    }
    *value = number;
    return true;
}

bool IsHelp(const char* argument) {
    return strcmp(argument, "--help") == 0 || strcmp(argument, "-h") == 0 || strcmp(argument, "/?") == 0;
}

// False, having said why, at the first argument that is wrong.
bool Parse(int argc, char** argv, Arguments* arguments) {
    // Starts at 1 to skip the program's name. Options and the folder may come in any order; an
    // option that takes a value moves i on past it, so the value is not read again as an argument.
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (IsHelp(argument)) {
            // Parsing goes on after a help option, so a wrong argument elsewhere on the line still
            // ends in a usage error.
            arguments->help = true;
        } else if (strcmp(argument, "--module") == 0) {
            // The test of i + 1 has to come first, since it guards the read of the next argument.
            // An empty path is refused here too.
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                PrintError("hst_check: --module needs the path of the module's DLL\n");
                return false;
            }
            if (arguments->modulePath != nullptr) {
                PrintError("hst_check: --module is given twice\n");
                return false;
            }
            arguments->modulePath = argv[++i];
        } else if (strcmp(argument, "--against") == 0) {
            if (i + 1 >= argc || argv[i + 1][0] == '\0' || arguments->against != nullptr) {
                PrintError("hst_check: --against needs the path of the other module's DLL, once\n");
                return false;
            }
            arguments->against = argv[++i];
        } else if (strcmp(argument, "--seed") == 0 || strcmp(argument, "--sessions") == 0) {
            const bool seed = strcmp(argument, "--seed") == 0;
            uint64_t number = 0;
            // Zero is refused for --sessions but accepted for --seed. A repeated --seed or
            // --sessions is not an error, unlike a repeated --module or --against: the last one
            // counts.
            if (i + 1 >= argc || !ParseNumber(argv[i + 1], &number) ||
                (!seed && (number == 0 || number > kMaxSessions))) {
                PrintError(seed ? "hst_check: --seed needs a whole number\n"
                                : "hst_check: --sessions needs a number from 1 to 1000000\n");
                return false;
            }
            ++i;
            if (seed) {
                arguments->seed = number;
                arguments->seeded = true;
            } else {
                // The range test above has already held the number to kMaxSessions, so it is
                // narrowed only after that.
                arguments->sessions = static_cast<int>(number);
                arguments->sessionsGiven = true;
            }
        } else if (argument[0] == '-') {
            // Tested after the known options, so what reaches this is a leading '-' that none of
            // them matched. An engine folder whose name starts with '-' has to be written another
            // way, such as ./-name.
            PrintError("hst_check: unknown option '%s' (hst_check --help lists them)\n", argument);
            return false;
        } else if (arguments->engineFolder != nullptr) {
            PrintError("hst_check: unexpected argument '%s': name one engine folder\n", argument);
            return false;
        } else {
            arguments->engineFolder = argument;
        }
    }
    // Can be decided only after the loop, because --against may follow --seed on the line. With
    // help asked for, the rule is waived and the help text is shown.
    if (arguments->against == nullptr && (arguments->seeded || arguments->sessionsGiven) &&
        !arguments->help) {
        PrintError("hst_check: --seed and --sessions set the side-by-side run: they need --against OTHER.dll\n");
        return false;
    }
    return true;
}

// The folder part of a file's path, for advice: "." where it has none.
void FolderOf(const char* path, char* folder, size_t size) {
    const size_t length = strlen(path);
    size_t end = length;
    // Stops just after the last separator of either kind, or at 0 when there is none. For
    // "a/b.dll" end is 2.
    while (end > 0 && path[end - 1] != '/' && path[end - 1] != '\\') {
        --end;
    }
    // The length test keeps the strcpy below within the buffer; a path too long for it gets the
    // same "." as a bare file name.
    if (end == 0 || length >= size) {
        strcpy(folder, ".");
        return;
    }
    strcpy(folder, path);
    // Cuts off the file name and the separator before it: "a/b.dll" gives "a". For "/b.dll" end is
    // 1 and the separator stays, giving "/", since cutting it would leave an empty text.
    folder[end > 1 ? end - 1 : end] = '\0';
}

// False, having said why, when the paths given cannot be what they should name.
bool CheckPaths(const Arguments& arguments) {
    char folder[kPathSize];
    // Reads engineFolder without a null test, so main must have refused a missing folder first.
    // Parse lets an empty argument through as the folder, and it is caught here.
    if (arguments.engineFolder[0] == '\0') {
        PrintError("hst_check: the engine folder is an empty text: name the folder that holds the engine's %s\n",
                   kEngineLibrary);
        return false;
    }
    if (KindOfPath(arguments.engineFolder) == PathKind::kFile) {
        FolderOf(arguments.engineFolder, folder, sizeof folder);
        PrintError("hst_check: %s is a file: name its folder: hst_check %s\n", arguments.engineFolder, folder);
        return false;
    }
    if (arguments.modulePath != nullptr && KindOfPath(arguments.modulePath) == PathKind::kFolder) {
        PrintError("hst_check: --module %s names a folder: give the path of the module's DLL in it\n",
                   arguments.modulePath);
        return false;
    }
    if (arguments.against != nullptr && KindOfPath(arguments.against) == PathKind::kFolder) {
        PrintError("hst_check: --against %s names a folder: give the path of the other module's DLL in it\n",
                   arguments.against);
        return false;
    }
    return true;
}

// Any other verdict keeps CheckSideBySide from running the comparison.
bool Passed(const Judgement& judgement) {
    return judgement.verdict == Verdict::kCompatible || judgement.verdict == Verdict::kNamesCompatible;
}

// The comparison's findings as the engine check prints its own: a tag, the area, the text.
class PrintedReport final : public hst::Report {
public:
    void Add(const hst::Finding& finding) override {
        const std::string tag = TagText(finding.tag);
        const std::string area = finding.area.empty() ? "" : finding.area + ": ";
        // Pads the tag to eight characters and adds a space, so "ok" gets six spaces and its text
        // starts in the tenth column, where Continue's nine spaces also lead. The size test
        // matters because the subtraction is unsigned: "DIFFERENT" has nine letters, and 8 - 9
        // would wrap to a huge count.
        Print(tag + std::string(tag.size() < 8 ? 8 - tag.size() : 0, ' ') + " " + area + finding.text);
    }
    void Continue(std::string_view text) override { Print("         " + std::string(text)); }
    void Heading(std::string_view text) override { Print(std::string(text)); }
    void Line(std::string_view text) override { Print(std::string(text)); }

private:
    static std::string TagText(hst::Tag tag) {
        switch (tag) {
        case hst::Tag::kOk: return "ok";
        case hst::Tag::kNote: return "NOTE";
        case hst::Tag::kWarning: return "WARNING";
        case hst::Tag::kMissing: return "MISSING";
        case hst::Tag::kError: return "ERROR";
        case hst::Tag::kDifferent: return "DIFFERENT";
        case hst::Tag::kModule: return "module";
        case hst::Tag::kEngine: return "engine";
        case hst::Tag::kCompare: return "compare";
        }
        // Reached only by a value that is none of the tags above; the switch has no default.
        return "";
    }
    static void Print(const std::string& line) {
        printf("%s\n", line.c_str());
        // Flushes all open output streams after each line, so that a finding already printed is
        // not lost in a buffer if the process dies later.
        fflush(nullptr);
    }
};

// The module's imports as the comparison's clock check takes them.
bool AddImport(void* context, const char* dll, const char* name, uint16_t ordinal) {
    // context must be the vector ReadImports passes. An import by ordinal comes with a null name,
    // which is stored as an empty text with the flag beside it set.
    static_cast<std::vector<hst::compare::Import>*>(context)->push_back(
        {dll, name != nullptr ? name : "", name == nullptr, ordinal});
    return true;
}

hst::compare::ModuleImports ReadImports(const char* path) {
    // Starts as read with no imports, and a failure below changes only the status. Entries
    // collected before a table failure stay in the list, so look at read before trusting imports.
    hst::compare::ModuleImports module{path, hst::compare::ModuleImports::Read::kRead, {}};
    ImageFile file;
    if (!file.Read(path) || file.Open() != PeStatus::kOk) {
        module.read = hst::compare::ModuleImports::Read::kFileUnreadable;
    } else if (file.image.ForEachImport(AddImport, &module.imports) != PeStatus::kOk) {
        module.read = hst::compare::ModuleImports::Read::kTableUnreadable;
    }
    return module;
}

// Both modules' checks, each to its own verdict line, then the two side by side.
int CheckSideBySide(const char* modulePath, const Arguments& arguments) {
    printf("== this module\n");
    // Both modules are checked and get their verdict lines before either result is acted on, so a
    // user sees the problems of both in one run.
    const Judgement ours = CheckModuleAgainstFolder(modulePath, arguments.engineFolder);
    PrintVerdict(ours);
    printf("== the other module\n");
    const Judgement theirs = CheckModuleAgainstFolder(arguments.against, arguments.engineFolder);
    PrintVerdict(theirs);
    printf("== the two side by side\n");
    if (!Passed(ours) || !Passed(theirs)) {
        // When both failed, this names only this module; the other's failure shows in its own
        // verdict line above.
        const char* which = Passed(ours) ? "the other module" : "this module";
        printf("NOTE     compare: not run, since %s did not pass its check\n", which);
        printf("verdict: cannot tell: %s did not pass its check\n", which);
        return 1;
    }
    // The lines above went out through printf without a flush; this pushes them out before the
    // side-by-side run begins.
    fflush(nullptr);
    const std::unique_ptr<hst::compare::SessionRunner> runner =
        hst::compare::MakeChildRunner({modulePath, arguments.against, arguments.engineFolder});
    hst::compare::Options options;
    // Chosen by the flag and not by the value, so --seed 0 repeats seed 0 instead of drawing a
    // fresh one.
    options.seed = arguments.seeded ? arguments.seed : hst::compare::FreshSeed();
    options.sessions = static_cast<uint32_t>(arguments.sessions);
    PrintedReport report;
    // The runner stays owned by this function and is only lent to the comparison, which reports
    // its findings through report; the verdict line is printed here after it returns.
    const hst::compare::Outcome outcome = hst::compare::RunComparison(
        ReadImports(modulePath), ReadImports(arguments.against), runner.get(), options, report);
    printf("verdict: %s\n", hst::compare::VerdictText(outcome).c_str());
    return outcome.verdict == hst::compare::Verdict::kSameBehaviour ? 0 : 1;
}

}  // namespace hst_check_main

using namespace hst_check_main;

int main(int argc, char** argv) {
    // Must come before Parse, which would take the child's arguments for a user's. The child gets
    // the whole argv, program name and mode argument included.
    if (argc >= 2 && argv[1] == hst::compare::kSessionChildArgument) {
        return hst::compare::SessionChildMain(std::span<char* const>(argv, static_cast<size_t>(argc)));
    }
    Arguments arguments;
    if (!Parse(argc, argv, &arguments)) {
        return kBadUsage;
    }
    // Comes before the test for a folder, so that --help works alone.
    if (arguments.help) {
        printf("%s", kUsage);
        return kDone;
    }
    if (arguments.engineFolder == nullptr) {
        PrintError("%s", kUsage);
        return kBadUsage;
    }
    // Has to follow the null test above, as CheckPaths reads the folder's first character.
    if (!CheckPaths(arguments)) {
        return kBadUsage;
    }
    // A default module does not go through CheckPaths, which looks only at paths given on the
    // command line.
    const char* modulePath = arguments.modulePath != nullptr ? arguments.modulePath : DefaultModule();
    if (modulePath == nullptr) {
        PrintError("hst_check: name the Windows module to check with --module PATH\n");
        return kBadUsage;
    }
    if (arguments.against != nullptr) {
        return CheckSideBySide(modulePath, arguments);
    }
    return PrintVerdict(CheckModuleAgainstFolder(modulePath, arguments.engineFolder));
}
