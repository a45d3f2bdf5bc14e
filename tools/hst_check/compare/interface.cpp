#include "Interface.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <optional>
#include <utility>

namespace hst::compare {
namespace {

std::string Lower(std::string_view text) {
    std::string lower(text);
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

std::string ImportText(const Import& import) {
    return import.byOrdinal ? import.dll + " by ordinal " + std::to_string(import.ordinal) : import.dll + "!" + import.name;
}

bool SameImport(const Import& a, const Import& b) {
    return Lower(a.dll) == Lower(b.dll) && a.byOrdinal == b.byOrdinal &&
           (a.byOrdinal ? a.ordinal == b.ordinal : a.name == b.name);
}

void Different(Report& report, const std::string& text, int& found) {
    report.Add({Tag::kDifferent, "compare", text});
    ++found;
}

constexpr std::string_view kVirtualTable = "??_7Zem_HighSpeedTimer@@6B@";

}  // namespace

ModuleInterface ReadInterface(const pe::Image& image) {
    ModuleInterface module;
    std::map<uint32_t, std::string> byAddress;
    const pe::Status walked = image.ForEachExportAddress([&](const pe::ExportAddress& address) {
        const std::optional<pe::ExportTarget> target = image.Resolve(address.name).target;
        module.exports.push_back({std::string(address.name), static_cast<uint16_t>(target ? target->ordinal : 0)});
        if (!address.forwarded) {
            byAddress.emplace(address.rva, std::string(address.name));
        }
        return true;
    });
    if (walked != pe::Status::kOk) {
        return module;
    }
    module.read = true;
    if (const std::optional<std::span<const uint8_t>> code = image.SectionBytes(".text")) {
        module.x87Arithmetic = CountX87Arithmetic(*code);
    }
    std::ranges::sort(module.exports, {}, &Export::name);
    const std::optional<pe::ExportTarget> table = image.Resolve(kVirtualTable).target;
    if (!table || table->forwarder) {
        return module;
    }
    for (uint32_t slot = 0; slot < kTableSlotCount; ++slot) {
        const std::optional<uint32_t> address = image.Uint32At(table->rva + 4 * slot);
        if (!address) {
            break;  // the table runs past its section: the slots read so far are what it has
        }
        // Unsigned wraparound: an address below the image base names no export.
        const auto named = byAddress.find(*address - image.ImageBase());
        module.tableSlots.push_back(named != byAddress.end() ? named->second : "code at no export");
    }
    return module;
}

std::string_view StateChangeOf(const Import& import) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kChanges = {{
        {"timeBeginPeriod", "the system's timer resolution"},
        {"timeEndPeriod", "the system's timer resolution"},
        {"NtSetTimerResolution", "the system's timer resolution"},
        {"SetThreadAffinityMask", "the thread's processor affinity"},
        {"SetProcessAffinityMask", "the process's processor affinity"},
        {"SetThreadIdealProcessor", "the thread's ideal processor"},
        {"SetPriorityClass", "the process's priority class"},
        {"SetThreadPriority", "the thread's priority"},
        {"SetThreadPriorityBoost", "the thread's priority boost"},
        {"SetProcessPriorityBoost", "the process's priority boost"},
        {"SetErrorMode", "the process's error mode"},
        {"SetUnhandledExceptionFilter", "the process's crash handling"},
        {"_controlfp", "the floating-point control word"},
        {"_control87", "the floating-point control word"},
    }};
    for (const auto& [name, what] : kChanges) {
        if (!import.byOrdinal && import.name == name) {
            return what;
        }
    }
    return {};
}

int CompareInterfaces(const ModuleInterface& ours, const ModuleInterface& other, const ModuleImports& oursImports,
                      const ModuleImports& otherImports, Report& report) {
    int found = 0;
    if (ours.read && other.read) {
        for (const Export& mine : ours.exports) {
            const auto same = std::ranges::find(other.exports, mine.name, &Export::name);
            if (same == other.exports.end()) {
                Different(report, "the other module does not export " + mine.name +
                                      ": an engine linked against it does not load the other module", found);
            } else if (same->ordinal != mine.ordinal) {
                Different(report, "the other module exports " + mine.name + " at ordinal " +
                                      std::to_string(same->ordinal) + " (this module: " + std::to_string(mine.ordinal) +
                                      "): an engine that imports it by ordinal calls another function", found);
            }
        }
        for (const Export& theirs : other.exports) {
            if (std::ranges::find(ours.exports, theirs.name, &Export::name) == ours.exports.end()) {
                Different(report, "the other module exports " + theirs.name + ", which this module does not", found);
            }
        }
        const size_t slots = std::max(ours.tableSlots.size(), other.tableSlots.size());
        for (size_t slot = 0; slot < slots; ++slot) {
            const std::string mine = slot < ours.tableSlots.size() ? ours.tableSlots[slot] : "no slot";
            const std::string theirs = slot < other.tableSlots.size() ? other.tableSlots[slot] : "no slot";
            if (mine != theirs) {
                Different(report, "virtual table slot " + std::to_string(slot) + ": " + mine + " vs " + theirs +
                                      ": an engine's call through it reaches another function", found);
            }
        }
    }
    for (const Import& import : otherImports.imports) {
        if (std::ranges::any_of(oursImports.imports, [&](const Import& mine) { return SameImport(mine, import); })) {
            continue;
        }
        // Another new import says nothing of behaviour: what a call of it changes, the sessions see.
        if (const std::string_view change = StateChangeOf(import); !change.empty()) {
            Different(report, "the other module imports " + ImportText(import) + ", which changes " +
                                  std::string(change) + " for the whole engine process",
                      found);
        }
    }
    return found;
}

}  // namespace hst::compare
