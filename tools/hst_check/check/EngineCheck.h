// What the engine check compares without running anything: the names the module imports from the
// engine's core library against that library's exports, the runtime DLL each takes its allocator
// from, and what the module imports from a runtime DLL shipped in the engine's folder; then, where
// the system can, a trial. Findings go to a Report as they are found.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CheckPlatform.h"
#include "HighSpeedTimerIdentity.h"
#include "Findings.h"
#include "PeImage.h"
#include "Verdict.h"

namespace hst::check {

// The engine's core library, as the module's import table names it.
inline constexpr std::string_view kEngineLibrary = "Velkor.dll";
// The HighSpeedTimer module, as a module built on its SDK names it.
inline constexpr std::string_view kTimerModuleFile = ZEM_HIGHSPEEDTIMER_MODULE_FILE;

// Whether 'image' exports 'name'. A table that cannot be read exports nothing, and leaves its
// status in image.Fault().
bool Exports(const pe::Image& image, std::string_view name);

// Calls visit(name) for each name 'image' imports from 'dll' (case-insensitive); an import by
// ordinal, which cannot be checked by name, is reported as a NOTE.
pe::Status ForEachImportFrom(const pe::Image& image, std::string_view dll,
                             const std::function<bool(std::string_view name)>& visit, Report& report);

// The DLL from which 'image' imports the global operator new or delete, or nothing when it imports
// neither (or its table cannot be read: see image.Fault()).
std::optional<std::string> AllocatorRuntime(const pe::Image& image);

struct NameFindings {
    int needed = 0;   // names the module imports from the engine's library
    int missing = 0;  // of those, names the engine's library does not export
    std::vector<std::string> lines;  // a MISSING line for each, with the engine's near misses
};

// Each name the module needs that the engine lacks, with the engine's exports of the same member
// as near misses; reported by the caller, after its conclusion.
NameFindings CompareNames(const pe::Image& module, const pe::Image& engine, const CheckPlatform& platform,
                          Report& report);

// MISSING lines, at most a screenful, then how many more ('what': "names", "functions").
void ListMissing(const std::vector<std::string>& lines, std::string_view what, Report& report);

// The engine folder's files other than its core library, by name: the bytes, or nothing when the
// folder has no such file that can be read.
using FolderReader = std::function<std::optional<std::vector<uint8_t>>(std::string_view name)>;

// The whole comparison of a module with an engine's core library: names, allocator runtime, and
// the module's system imports (from the engine folder's runtime DLL when it ships one, otherwise
// the running system's, where there is one). kCannotTell when a table cannot be read, otherwise
// kCompatible or kNotCompatible before any trial; 'problems' counts what is wrong.
Judgement CompareWithEngine(const pe::Image& module, const pe::Image& engine, const FolderReader& folder,
                            const CheckPlatform& platform, Report& report, int& problems);

// How the user ran the check, for its advice: the option that named the module, and the command
// given up to its engine folder as a suggested command writes it (the tool's name and every option
// given, each path as PastedPath quotes it), which a suggestion to name another engine folder ends
// with that folder, so that pasted it runs the same check there.
struct GivenCommand {
    std::string_view moduleOption = "--module";
    std::string beforeFolder = "hst_check";
};

// The check of one module against one engine folder: reads both files, says what to do for each
// file that is missing, a folder, unreadable or empty, compares them and, where the system can,
// runs the trial.
Judgement CheckModuleAgainstFolder(const std::string& modulePath, const std::string& engineFolder,
                                   const CheckPlatform& platform, Report& report, const GivenCommand& given = {});

}  // namespace hst::check
