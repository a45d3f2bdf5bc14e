// hst_check's command line: one table of options, each written "--name value" or "--name=value",
// from which the parser and the help text both come.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hst {

inline constexpr uint64_t kMaxJobs = 64;

struct Options {
    std::optional<std::string> module;
    std::optional<std::string> against;
    std::optional<uint64_t> seed;
    std::optional<uint64_t> sessions;      // 1 to compare::kMaxSessions; unset, compare::kDefaultSessions
    std::optional<uint64_t> jobs;
    std::optional<std::string> engineFolder;
    bool help = false;
    bool version = false;
    bool sessionChild = false;             // the hidden mode the comparison starts itself in
    bool trialChild = false;               // the hidden mode the engine check's trial runs in
    std::vector<std::string> childArguments;
    // The program as it was started (its first argument: what the user typed, or its full path),
    // which the commands it suggests begin with, so that they paste where it was run.
    std::string program = "hst_check";
};

// The options, or the usage error to print (one line, without "hst_check: ").
struct Parsed {
    Options options;
    std::optional<std::string> error;
};
Parsed ParseOptions(const std::vector<std::string>& arguments);

// The help text, from the option table, in lines of at most kHelpWidth characters: an
// 80-column console shows each whole.
inline constexpr size_t kHelpWidth = 79;
std::string UsageText();

// The command these options ask for, up to its engine folder, as the tool suggests a command: the
// program as started and each option given, in the table's order with its value after a space, each path as
// check::PastedPath quotes it. A suggestion ends it with the folder to check.
std::string CommandBeforeFolder(const Options& options);

// A decimal whole number of up to 64 bits, nothing else (no sign, no base prefix, no spaces).
std::optional<uint64_t> ParseWholeNumber(std::string_view text);

}  // namespace hst
