// hst_check's command line: each option written both ways, the numbers' whole range, and one rule
// for every error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Options.h"

namespace {

// The vector comes by value so that a test can write its arguments as a braced list. The program's
// name is not among them: the first element is the first real argument.
hst::Parsed Parse(std::vector<std::string> arguments) { return hst::ParseOptions(arguments); }

TEST(OptionsTest, TakesEachOptionWithItsValueAfterASpaceOrAnEqualsSign) {
    // Both rows are the same request in the two spellings, so one set of expectations serves them.
    // The module's path holds a '=' itself: in "--module=C:\a=b\m.dll" only the first '=' may
    // split the option from its value.
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"--module", "C:\\a=b\\m.dll", "--against", "old.dll", "--seed", "7", "--sessions", "20", "engine"},
             {"--module=C:\\a=b\\m.dll", "--against=old.dll", "--seed=7", "--sessions=20", "engine"}}) {
        const hst::Parsed parsed = Parse(arguments);
        // The message after << is evaluated only when the assertion fails, so the error is
        // dereferenced only when there is one.
        ASSERT_FALSE(parsed.error) << *parsed.error;
        EXPECT_EQ(parsed.options.module, "C:\\a=b\\m.dll");
        EXPECT_EQ(parsed.options.against, "old.dll");
        EXPECT_EQ(parsed.options.seed, 7u);
        EXPECT_EQ(parsed.options.sessions, 20u);
        EXPECT_EQ(parsed.options.engineFolder, "engine");
    }
}

// Both ends of each number's range are taken; one past them is refused (below).
TEST(OptionsTest, TakesEachNumberAtTheEndsOfItsRange) {
    struct Row {
        const char* seed;
        const char* sessions;
        uint64_t seedValue;
        uint64_t sessionsValue;
    };
    // 18446744073709551615 is 2^64 - 1. The last row, one below each upper end, must come back
    // exact: a number read through a double would round 18446744073709551614 up to 2^64.
    const Row rows[] = {
        {"0", "1", 0, 1},
        {"18446744073709551615", "1000000", 18446744073709551615ull, 1000000},
        {"18446744073709551614", "999999", 18446744073709551614ull, 999999},
    };
    for (const Row& row : rows) {
        // --against has to be there, since --seed and --sessions are refused without it.
        const hst::Parsed parsed = Parse({"--against", "old.dll", "--seed", row.seed, "--sessions", row.sessions, "e"});
        ASSERT_FALSE(parsed.error) << *parsed.error;
        EXPECT_EQ(parsed.options.seed, row.seedValue);
        EXPECT_EQ(parsed.options.sessions, row.sessionsValue);
    }
}

TEST(OptionsTest, SaysWhatIsWrongWithTheFirstBadArgument) {
    struct Row {
        std::vector<std::string> arguments;
        const char* error;
    };
    // The whole message is compared, so rewording one means changing it here too. A repeated
    // option is refused even when the value is the same and the spelling differs (--sessions=5,
    // then --sessions 5). The seed 18446744073709551616 is 2^64, which would wrap to 0 if overflow
    // went unnoticed. In the row with --bogus and --help the bad argument comes first, and the
    // help flag after it does not hide the error.
    const Row rows[] = {
        {{"engine", "--module"}, "--module needs the path of the module's DLL"},
        {{"--module=", "engine"}, "--module needs the path of the module's DLL"},
        {{"--module", "a.dll", "--module", "b.dll", "engine"}, "--module is given twice"},
        {{"--against", "a.dll", "--seed", "1", "--seed", "2", "engine"}, "--seed is given twice"},
        {{"--against", "a.dll", "--sessions=5", "--sessions", "5", "engine"}, "--sessions is given twice"},
        {{"--against", "a.dll", "--seed", "18446744073709551616", "engine"},
         "--seed needs a whole number from 0 to 18446744073709551615"},
        {{"--against", "a.dll", "--seed", "-1", "engine"}, "--seed needs a whole number from 0 to 18446744073709551615"},
        {{"--against", "a.dll", "--seed", "0x10", "engine"}, "--seed needs a whole number from 0 to 18446744073709551615"},
        {{"--against", "a.dll", "--sessions", "0", "engine"}, "--sessions needs a number from 1 to 1000000"},
        {{"--against", "a.dll", "--sessions", "1000001", "engine"}, "--sessions needs a number from 1 to 1000000"},
        {{"--seed", "5", "engine"}, "--seed, --sessions and --jobs set the side-by-side run: they need --against OLD.dll"},
        {{"--bogus", "--help"}, "unknown option '--bogus' (hst_check --help lists them)"},
        {{"--help=yes"}, "--help takes no value"},
        {{"one", "two"}, "unexpected argument 'two': name one engine folder"},
    };
    for (const Row& row : rows) {
        const hst::Parsed parsed = Parse(row.arguments);
        // Stops before the next line dereferences an empty error. With no message to show, the
        // expected one tells which row failed.
        ASSERT_TRUE(parsed.error) << row.error;
        EXPECT_EQ(*parsed.error, row.error);
    }
}

TEST(OptionsTest, TakesEveryWholeNumberOf64BitsAndNothingElse) {
    EXPECT_EQ(hst::ParseWholeNumber("0"), 0u);
    // This is the largest multiple of ten that fits: after its first 19 digits a last digit of 0
    // to 5 still fits, and 6 overflows.
    EXPECT_EQ(hst::ParseWholeNumber("18446744073709551610"), 18446744073709551610u);
    EXPECT_EQ(hst::ParseWholeNumber("18446744073709551615"), 18446744073709551615u);
    // A check by length alone is not enough: 99999999999999999999 has 20 digits like the maximum,
    // and would wrap to 7766279631452241919. The sign, the spaces, the exponent and the
    // hexadecimal prefix are forms that strtoull skips or stops at without an error, so a parser
    // built on it must check for them itself.
    for (const char* refused : {"", "18446744073709551616", "99999999999999999999", "+1", " 1", "1 ", "1e3", "0x10"}) {
        EXPECT_FALSE(hst::ParseWholeNumber(refused)) << '"' << refused << '"';
    }
}

TEST(OptionsTest, HelpHasEveryUsualSpellingAndListsEveryOption) {
    for (const char* help : {"--help", "-h", "-?", "/?", "/help"}) {
        const hst::Parsed parsed = Parse({help});
        EXPECT_FALSE(parsed.error) << help << ": " << parsed.error.value_or("");
        EXPECT_TRUE(parsed.options.help) << help;
        // "/?" and "/help" do not start with '-', so they could pass for a folder's name.
        EXPECT_FALSE(parsed.options.engineFolder) << help;
    }
    const std::string usage = hst::UsageText();
    // rfind with position 0 can match only at the start, so this asks whether the text begins with
    // the usage line.
    EXPECT_EQ(usage.rfind("usage: hst_check [--module PATH] ENGINE_FOLDER\n", 0), 0u);
    for (const char* option : {"--module PATH", "--against OLD.dll", "--seed N", "--sessions N", "--version", "--help"}) {
        // The two spaces before and the one after tie the match to an entry of the option list,
        // not to a mention within a sentence.
        EXPECT_NE(usage.find(std::string("  ") + option + " "), std::string::npos) << option << " in\n" << usage;
    }
    // Whose code runs, and what the statuses mean.
    EXPECT_NE(usage.find("run the code of the module"), std::string::npos) << usage;
    EXPECT_NE(usage.find("3 cannot tell"), std::string::npos) << usage;
}

TEST(OptionsTest, HelpFitsAnEightyColumnConsole) {
    const std::string usage = hst::UsageText();
    size_t start = 0;
    // In the step, start must take end + 1 before end moves on. For "ab\ncd\n" the pairs are 0 and
    // 2, then 3 and 5; then start is 6, the text's size, and no line end is left.
    for (size_t end = usage.find('\n'); end != std::string::npos; start = end + 1, end = usage.find('\n', start)) {
        EXPECT_LE(end - start, hst::kHelpWidth) << usage.substr(start, end - start);
    }
    // Without a final line end the last line would have gone unmeasured by the loop.
    EXPECT_EQ(start, usage.size()) << "the text ends with a line end";
    // A help line that wraps goes on under the help's column, not under the option.
    EXPECT_NE(usage.find("\n                      "), std::string::npos) << usage;
}

TEST(OptionsTest, VersionIsAFlagAndNeedsNoFolder) {
    const hst::Parsed parsed = Parse({"--version"});
    EXPECT_FALSE(parsed.error);
    EXPECT_TRUE(parsed.options.version);
    EXPECT_EQ(*Parse({"--version=1"}).error, "--version takes no value");
    EXPECT_TRUE(Parse({"--module", "m.dll", "--version"}).options.version);
}

// "--" ends the options: a folder whose name starts with '-', or is spelled like a help flag.
TEST(OptionsTest, TwoDashesEndTheOptions) {
    struct Row {
        std::vector<std::string> arguments;
        const char* folder;
    };
    // Only the first "--" is the separator; a second one is already the folder's name.
    const Row rows[] = {
        {{"--", "-engine"}, "-engine"},
        {{"--module", "m.dll", "--", "/help"}, "/help"},
        {{"--", "--"}, "--"},
        {{"--", "--help"}, "--help"},
    };
    for (const Row& row : rows) {
        const hst::Parsed parsed = Parse(row.arguments);
        ASSERT_FALSE(parsed.error) << *parsed.error;
        EXPECT_EQ(parsed.options.engineFolder, row.folder);
        EXPECT_FALSE(parsed.options.help);
    }
    EXPECT_EQ(*Parse({"--", "a", "b"}).error, "unexpected argument 'b': name one engine folder");
}

// A suggested command's words as a shell splits them: at spaces outside double quotes, the quotes
// dropped (a Windows path holds none).
std::vector<std::string> Words(const std::string& command) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    for (const char c : command) {
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ' ' && !quoted) {
            // Each space outside quotes closes a word, so two in a row would give an empty one.
            words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    // The last word has no space after it to close it.
    words.push_back(word);
    return words;
}

// The command a suggestion gives up to its engine folder: the tool's name and every option given,
// in one spelling, each path quoted where a shell would split or expand it; pasted with a folder,
// it asks for the same check.
TEST(OptionsTest, TheSuggestedCommandKeepsEveryOptionGiven) {
    struct Row {
        std::vector<std::string> arguments;
        std::string command;
    };
    // The options come out in a fixed order, whatever order they were given in, as the row
    // starting with --jobs=2 shows. A path with a space, '=' or '&' is quoted, a plain one is not.
    // A seed of 0 that was given is still written.
    const Row rows[] = {
        {{"engine"}, "hst_check"},
        {{"--module", "C:\\m\\F.dll", "engine"}, "hst_check --module C:\\m\\F.dll"},
        {{"--module=C:\\My Files\\F.dll", "engine"}, "hst_check --module \"C:\\My Files\\F.dll\""},
        {{"--module", "C:\\a=b\\m.dll", "engine"}, "hst_check --module \"C:\\a=b\\m.dll\""},
        {{"--against", "C:\\Old Files\\F.dll", "engine"}, "hst_check --against \"C:\\Old Files\\F.dll\""},
        {{"--jobs=2", "--sessions", "1000000", "--seed", "18446744073709551615", "--against", "C:\\a&b\\old.dll",
          "--module", "m.dll", "engine"},
         "hst_check --module m.dll --against \"C:\\a&b\\old.dll\" --seed 18446744073709551615 --sessions 1000000 "
         "--jobs 2"},
        {{"--against", "old.dll", "--seed=0", "--", "engine"}, "hst_check --against old.dll --seed 0"},
    };
    for (const Row& row : rows) {
        const hst::Parsed given = Parse(row.arguments);
        ASSERT_FALSE(given.error) << *given.error;
        const std::string command = hst::CommandBeforeFolder(given.options);
        EXPECT_EQ(command, row.command);

        std::vector<std::string> pasted = Words(command);
        ASSERT_EQ(pasted.front(), "hst_check") << command;
        // Parse expects no program name, so it is taken off again.
        pasted.erase(pasted.begin());
        // Added after the splitting, so its space needs no quotes.
        pasted.push_back("other engine");
        const hst::Parsed again = Parse(pasted);
        ASSERT_FALSE(again.error) << *again.error;
        // Compared with the first parse, not with the row, so an option that was left out must
        // also come back as it was.
        EXPECT_EQ(again.options.module, given.options.module) << command;
        EXPECT_EQ(again.options.against, given.options.against) << command;
        EXPECT_EQ(again.options.seed, given.options.seed) << command;
        EXPECT_EQ(again.options.sessions, given.options.sessions) << command;
        EXPECT_EQ(again.options.jobs, given.options.jobs) << command;
        EXPECT_EQ(again.options.engineFolder, "other engine") << command;
    }
}

TEST(OptionsTest, EachChildModeTakesTheRestAsItsOwn) {
    // What follows the child flag is not parsed: --module here sets no module, and the missing
    // folder is no error.
    const hst::Parsed session = Parse({"--session-child", "--module", "x"});
    EXPECT_FALSE(session.error);
    EXPECT_TRUE(session.options.sessionChild);
    EXPECT_FALSE(session.options.trialChild);
    EXPECT_EQ(session.options.childArguments, (std::vector<std::string>{"--module", "x"}));

    const hst::Parsed trial = Parse({"--trial-child", "m.dll", "C:\\engine\\", "--help", "124"});
    EXPECT_FALSE(trial.error);
    EXPECT_TRUE(trial.options.trialChild);
    EXPECT_FALSE(trial.options.sessionChild);
    EXPECT_FALSE(trial.options.help);
    // The words are passed on unchanged and in order, the closing backslash and "--help" included.
    EXPECT_EQ(trial.options.childArguments, (std::vector<std::string>{"m.dll", "C:\\engine\\", "--help", "124"}));

    // Only as the first argument: elsewhere it is an unknown option.
    EXPECT_TRUE(Parse({"engine", "--trial-child"}).error);
}

}  // namespace
