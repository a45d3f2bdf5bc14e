#include "Observations.h"

#include "HexText.h"
#include "ProcessSnapshot.h"
#include "Record.h"
#include "StepText.h"

namespace hst::compare {
namespace {

constexpr bool RowsInItemOrder() {
    for (size_t i = 0; i < kObservedRows.size(); ++i) {
        const ObservedRow& row = kObservedRows[i];
        if (static_cast<size_t>(row.item) != i || (row.bytes != 2 && row.bytes != 4) ||
            (row.bytes == 2 && (row.mask & ~0xFFFFu) != 0)) {
            return false;
        }
    }
    return true;
}
static_assert(RowsInItemOrder(), "kObservedRows is looked up by Observed, each 2 or 4 bytes on the wire");
static_assert(ClockCallsOf(kClockImportNames.size()) == Observed::kGetTickCalls &&
                  SlotCallsOf(kOwnSlotCount) == Observed::kHeapBlocks,
              "a row for each clock import and each own slot");

// A table cell: Markdown's column separator written as text.
std::string Cell(std::string_view text) {
    std::string cell;
    for (const char c : text) {
        cell += c == '|' ? std::string("\\|") : std::string(1, c);
    }
    return cell;
}

std::string_view ComparedText(Compared compared) {
    switch (compared) {
    case Compared::kEachCall: return "after every call";
    case Compared::kEachCallAndEnd: return "after every call, and once the session's timers are deleted";
    case Compared::kSessionEnd: return "after every session";
    case Compared::kMedian: return "over a session: each operation's median";
    }
    return "";
}

std::string_view ShownText(Shown shown) {
    switch (shown) {
    case Shown::kDecimal: return "decimal";
    case Shown::kSigned: return "signed decimal";
    case Shown::kHex: return "hexadecimal";
    case Shown::kMilliseconds: return "milliseconds";
    }
    return "";
}

std::string_view SnapshotShownText(const SnapshotRow& row) {
    if (row.kind == SnapshotKind::kSet) {
        return "what came and what went";
    }
    switch (row.format) {
    case SnapshotFormat::kDecimal: return "decimal";
    case SnapshotFormat::kHex: return "hexadecimal";
    case SnapshotFormat::kAddress: return "module+offset";
    case SnapshotFormat::kPriority: return "its name";
    case SnapshotFormat::kPlain: return "the text";
    }
    return "";
}

}  // namespace

const ObservedRow& RowOf(Observed item) { return kObservedRows[static_cast<size_t>(item)]; }

bool SameObserved(Observed item, uint32_t a, uint32_t b) { return ((a ^ b) & RowOf(item).mask) == 0; }

std::string ObservedText(Observed item, uint32_t value) {
    const ObservedRow& row = RowOf(item);
    value &= row.mask;
    switch (row.shown) {
    case Shown::kHex: return HexText(value, row.bytes * 2);
    case Shown::kSigned: return std::to_string(static_cast<int32_t>(value));
    case Shown::kMilliseconds: return FormatDouble(static_cast<double>(value) / kDurationUnitsPerMs) + " ms";
    case Shown::kDecimal: break;
    }
    return std::to_string(value);
}

std::string ComparedListText() {
    std::string text = "| what the engine finds | how it is taken | compared | shown |\n|---|---|---|---|\n";
    for (const ObservedRow& row : kObservedRows) {
        text += "| " + Cell(row.kind) + " | " + Cell(row.taken) + " | " + std::string(ComparedText(row.compared)) +
                " | " + std::string(ShownText(row.shown)) + " |\n";
    }
    text += "\n| the process's | how it is read | compared | shown |\n|---|---|---|---|\n";
    for (const SnapshotRow& row : kSnapshotRows) {
        std::string when = (row.compared & kOverSession) != 0 ? "over every session" : "";
        when += (row.compared & kOverLoad) != 0 ? ", over the load and over the unload" : "";
        when += (row.compared & kOverRun) != 0
                    ? "from before a session child's first session to after its last: the median over the children, "
                      "past a margin of 4"
                    : "";
        text += "| " + Cell(row.name) + " | " + Cell(row.taken) + " | " + Cell(when) + " | " +
                std::string(SnapshotShownText(row)) + " |\n";
    }
    return text;
}

std::string ComparedNamesText() {
    std::string text;
    for (const ObservedRow& row : kObservedRows) {
        text += (text.empty() ? "" : ", ") + std::string(row.name);
    }
    std::string process;
    for (const SnapshotRow& row : kSnapshotRows) {
        process += (process.empty() ? "" : ", ") + std::string(row.name);
    }
    return "of each call: " + text + "; of the process: " + process;
}

}  // namespace hst::compare
