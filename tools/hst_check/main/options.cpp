#include "Options.h"

#include "Comparison.h"
#include "Findings.h"
#include "Paths.h"

#include <charconv>
#include <functional>
#include <system_error>

namespace hst {

namespace {

struct Option {
    std::string_view name;
    std::string_view value;  // what it takes ("PATH", "N"), empty for a flag
    std::string help;
    // Takes the value; an error's text, or nothing.
    std::function<std::optional<std::string>(Options&, std::string_view value)> take;
};

const std::vector<Option>& Table() {
    static const std::vector<Option> table = {
        {"--module", "PATH", "the module's DLL to check (default on Windows: the one beside hst_check.exe, or in "
         "..\\bin\\)",
         [](Options& options, std::string_view value) -> std::optional<std::string> {
             if (value.empty()) {
                 return "--module needs the path of the module's DLL";
             }
             options.module = std::string(value);
             return std::nullopt;
         }},
        {"--against", "OLD.dll",
         "also check OLD.dll (the module the engine uses today), then run both side by side on scripted clocks "
         "and show where they behave differently",
         [](Options& options, std::string_view value) -> std::optional<std::string> {
             if (value.empty()) {
                 return "--against needs the path of the other module's DLL";
             }
             options.against = std::string(value);
             return std::nullopt;
         }},
        {"--seed", "N", "the sessions of an earlier run (each run prints its seed)",
         [](Options& options, std::string_view value) -> std::optional<std::string> {
             options.seed = ParseWholeNumber(value);
             if (!options.seed) {
                 return "--seed needs a whole number from 0 to 18446744073709551615";
             }
             return std::nullopt;
         }},
        {"--sessions", "N",
         "how many sessions to run (1 to " + std::to_string(compare::kMaxSessions) + ", default " +
             std::to_string(compare::kDefaultSessions) + ")",
         [](Options& options, std::string_view value) -> std::optional<std::string> {
             options.sessions = ParseWholeNumber(value);
             if (!options.sessions || *options.sessions == 0 || *options.sessions > compare::kMaxSessions) {
                 return "--sessions needs a number from 1 to " + std::to_string(compare::kMaxSessions);
             }
             return std::nullopt;
         }},
        {"--jobs", "N", "how many session children run at once (1 to 64, default: the processors)",
         [](Options& options, std::string_view value) -> std::optional<std::string> {
             options.jobs = ParseWholeNumber(value);
             if (!options.jobs || *options.jobs == 0 || *options.jobs > kMaxJobs) {
                 return "--jobs needs a number from 1 to 64";
             }
             return std::nullopt;
         }},
        {"--version", "", "hst_check's version, and the module's (from its file's version resource)",
         [](Options& options, std::string_view) -> std::optional<std::string> {
             options.version = true;
             return std::nullopt;
         }},
        {"--help", "", "this text (also -h, -?, /?, /help)",
         [](Options& options, std::string_view) -> std::optional<std::string> {
             options.help = true;
             return std::nullopt;
         }},
    };
    return table;
}

const Option* Find(std::string_view name) {
    if (name == "-h" || name == "-?" || name == "/?" || name == "/help" || name == "/HELP") {
        name = "--help";
    }
    for (const Option& option : Table()) {
        if (option.name == name) {
            return &option;
        }
    }
    return nullptr;
}

}  // namespace

std::optional<uint64_t> ParseWholeNumber(std::string_view text) {
    uint64_t value = 0;
    const char* end = text.data() + text.size();
    if (text.empty() || text[0] < '0' || text[0] > '9') {
        return std::nullopt;
    }
    const auto [at, error] = std::from_chars(text.data(), end, value, 10);
    if (error != std::errc() || at != end) {
        return std::nullopt;
    }
    return value;
}

Parsed ParseOptions(const std::vector<std::string>& arguments) {
    Parsed parsed;
    Options& options = parsed.options;
    // The hidden modes the program starts itself in take their arguments as they are.
    if (!arguments.empty() && (arguments[0] == "--session-child" || arguments[0] == "--trial-child")) {
        (arguments[0] == "--session-child" ? options.sessionChild : options.trialChild) = true;
        options.childArguments.assign(arguments.begin() + 1, arguments.end());
        return parsed;
    }
    std::vector<std::string_view> given;
    bool optionsEnded = false;  // after "--", every argument is the engine folder's
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (argument == "--" && !optionsEnded) {
            optionsEnded = true;
            continue;
        }
        const bool looksLikeOption = !optionsEnded && (argument.starts_with("-") || Find(argument) != nullptr);
        if (!looksLikeOption) {
            if (options.engineFolder) {
                parsed.error = "unexpected argument '" + std::string(argument) + "': name one engine folder";
                return parsed;
            }
            options.engineFolder = std::string(argument);
            continue;
        }
        // "--name=value": split at the first '=', since a path may hold more.
        const size_t equals = argument.find('=');
        const std::string_view name = argument.substr(0, equals);
        const Option* option = Find(name);
        if (option == nullptr) {
            parsed.error = "unknown option '" + std::string(argument) + "' (hst_check --help lists them)";
            return parsed;
        }
        for (std::string_view seen : given) {
            if (seen == option->name) {
                parsed.error = std::string(option->name) + " is given twice";
                return parsed;
            }
        }
        given.push_back(option->name);
        std::string_view value;
        if (!option->value.empty()) {
            if (equals != std::string_view::npos) {
                value = argument.substr(equals + 1);
            } else if (i + 1 < arguments.size()) {
                value = arguments[++i];
            }
        } else if (equals != std::string_view::npos) {
            parsed.error = std::string(option->name) + " takes no value";
            return parsed;
        }
        if (auto error = option->take(options, value)) {
            parsed.error = std::move(*error);
            return parsed;
        }
    }
    if (!options.against && (options.seed || options.sessions || options.jobs) && !options.help && !options.version) {
        parsed.error = "--seed, --sessions and --jobs set the side-by-side run: they need --against OLD.dll";
    }
    return parsed;
}

std::string CommandBeforeFolder(const Options& options) {
    std::string command = check::PastedPath(options.program);
    const auto path = [&](std::string_view name, const std::optional<std::string>& value) {
        if (value) {
            command += " " + std::string(name) + " " + check::PastedPath(*value);
        }
    };
    const auto number = [&](std::string_view name, const std::optional<uint64_t>& value) {
        if (value) {
            command += " " + std::string(name) + " " + std::to_string(*value);
        }
    };
    path("--module", options.module);
    path("--against", options.against);
    number("--seed", options.seed);
    number("--sessions", options.sessions);
    number("--jobs", options.jobs);
    return command;
}

std::string UsageText() {
    std::string text =
        "usage: hst_check [--module PATH] ENGINE_FOLDER\n"
        "       hst_check [--module PATH] --against OLD.dll [--seed N] [--sessions N]\n"
        "                 [--jobs N] ENGINE_FOLDER\n"
        "  Checks whether the HighSpeedTimer module will load and work with the engine\n"
        "  whose Velkor.dll is in ENGINE_FOLDER (the folder that holds Velkor.dll, which\n"
        "  may not be the plug-in folder): the names the module needs from it, the\n"
        "  runtime DLL both allocate with, and (on Windows, when every name resolves) a\n"
        "  trial run. With --against, also whether the engine would see any difference\n"
        "  between the module and OLD.dll.\n"
        "  The trial and the comparison run the code of the module, of the engine's\n"
        "  Velkor.dll and of OLD.dll, with your rights: check a file from a source you\n"
        "  do not trust in a throwaway account or machine. The native check only reads\n"
        "  the files.\n"
        "Options (each also as --name=value; -- ends them):\n";
    constexpr size_t kColumn = 22;
    for (const Option& option : Table()) {
        std::string head = "  " + std::string(option.name);
        if (!option.value.empty()) {
            head += " " + std::string(option.value);
        }
        head.append(head.size() < kColumn ? kColumn - head.size() : 1, ' ');
        for (const std::string& line : WrapLine(head + std::string(option.help), kHelpWidth, kColumn)) {
            text += line + "\n";
        }
    }
    text +=
        "Exit status: 0 compatible, names compatible (natively) or same behaviour;\n"
        "1 not compatible or different; 2 bad usage; 3 cannot tell; 130 interrupted.\n";
    return text;
}

}  // namespace hst
