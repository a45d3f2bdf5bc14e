/*
 * Stores the captured items of a process, words their values and lists what differs between two
 * captures. The setters mark a value as taken and replace whatever the item held before. Diff
 * walks kSnapshotRows, compares both sides by the row's kind, and words a change through SetChange
 * where both sides hold a set, through ValueText otherwise. Set comparison relies on the sort in
 * SetMembers, so members stored by another path must be sorted too.
 */
#include "ProcessSnapshot.h"

#include <algorithm>
#include <iterator>

#include "HexText.h"

namespace hst::compare {
namespace {

// Asks for 8 digits up to 0xFFFFFFFF and for 16 from 0x100000000 up.
std::string Hex(uint64_t value) { return HexText(value, value > 0xFFFFFFFFu ? 16 : 8); }

// The Windows priority classes by their values (winbase.h), so that the portable text names them.
const char* PriorityName(uint64_t value) {
    switch (value) {
    case 0x40: return "idle";
    case 0x4000: return "below normal";
    case 0x20: return "normal";
    case 0x8000: return "above normal";
    case 0x80: return "high";
    case 0x100: return "realtime";
    // ValueText falls back to hex on null, so a value without a name still shows in a change.
    default: return nullptr;
    }
}

std::string Joined(const std::vector<std::string>& members) {
    std::string text;
    for (const std::string& member : members) {
        text += text.empty() ? "" : ", ";
        text += member;
    }
    return text;
}

// Both vectors must be sorted, as std::set_difference requires. Before {a, b} and after {b, b, c}
// give "added b, c; gone a".
std::string SetChange(const std::vector<std::string>& before, const std::vector<std::string>& after) {
    std::vector<std::string> added;
    std::vector<std::string> gone;
    // Multisets: a second module of one file name, loaded from another folder, is one more.
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
    std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(gone));
    std::string text;
    if (!added.empty()) {
        text += "added " + Joined(added);
    }
    if (!gone.empty()) {
        text += (text.empty() ? "gone " : "; gone ") + Joined(gone);
    }
    return text;
}

}  // namespace

// Indexes without a check: the rows must stand in the order of the enum's values, and the kCount
// that ItemNamed gives for an unknown name must be ruled out first.
const SnapshotRow& RowOf(SnapshotItem item) { return kSnapshotRows[static_cast<size_t>(item)]; }

SnapshotItem ItemNamed(std::string_view name) {
    for (const SnapshotRow& row : kSnapshotRows) {
        if (name == row.name) {
            return row.item;
        }
    }
    return SnapshotItem::kCount;
}

// The text is only for display: ValueText prints it for a nonzero address in place of the hex
// digits, while Diff compares the number alone.
void ProcessSnapshot::SetNumber(SnapshotItem item, uint64_t number, std::string text) {
    SnapshotValue& value = (*this)[item];
    value = SnapshotValue{.taken = true, .number = number, .text = std::move(text), .members = {}};
}

void ProcessSnapshot::SetText(SnapshotItem item, std::string text) {
    SnapshotValue& value = (*this)[item];
    value = SnapshotValue{.taken = true, .number = 0, .text = std::move(text), .members = {}};
}

void ProcessSnapshot::SetMembers(SnapshotItem item, std::vector<std::string> members) {
    // Capture order must not count as a change: modules loaded as b, a have to equal a, b in Diff,
    // and SetChange needs sorted input.
    std::sort(members.begin(), members.end());
    SnapshotValue& value = (*this)[item];
    value = SnapshotValue{.taken = true, .number = 0, .text = {}, .members = std::move(members)};
}

std::string ValueText(SnapshotItem item, const SnapshotValue& value) {
    const SnapshotRow& row = RowOf(item);
    if (!value.taken) {
        // Each row words its own absence, so an item that could not be read is not mistaken for 0
        // or an empty set.
        return row.absent;
    }
    switch (row.kind) {
    case SnapshotKind::kText: return "\"" + value.text + "\"";
    case SnapshotKind::kSet: return "[" + Joined(value.members) + "]";
    case SnapshotKind::kNumber: break;
    }
    switch (row.format) {
    case SnapshotFormat::kHex: return Hex(value.number);
    case SnapshotFormat::kAddress:
        return value.number == 0 ? "none" : value.text.empty() ? Hex(value.number) : value.text;
    case SnapshotFormat::kPriority: {
        const char* const name = PriorityName(value.number);
        return name != nullptr ? name : Hex(value.number);
    }
    case SnapshotFormat::kDecimal:
    case SnapshotFormat::kPlain: break;
    }
    return std::to_string(value.number);
}

std::vector<SnapshotChange> Diff(const ProcessSnapshot& before, const ProcessSnapshot& after) {
    std::vector<SnapshotChange> changes;
    for (const SnapshotRow& row : kSnapshotRows) {
        const SnapshotValue& was = before[row.item];
        const SnapshotValue& is = after[row.item];
        // Not taken on both sides is no change; taken on one side only is a change whatever the
        // value.
        bool same = was.taken == is.taken;
        if (same && was.taken) {
            switch (row.kind) {
            case SnapshotKind::kNumber: same = was.number == is.number; break;
            case SnapshotKind::kText: same = was.text == is.text; break;
            case SnapshotKind::kSet: same = was.members == is.members; break;
            }
        }
        if (same) {
            continue;
        }
        std::string text = std::string(row.name) + ": ";
        // With one side absent there are no members to subtract, so the whole set is printed
        // beside the row's absent text.
        if (row.kind == SnapshotKind::kSet && was.taken && is.taken) {
            text += SetChange(was.members, is.members);
        } else {
            text += ValueText(row.item, was) + " -> " + ValueText(row.item, is);
        }
        changes.push_back({row.item, std::move(text)});
    }
    return changes;
}

}  // namespace hst::compare
