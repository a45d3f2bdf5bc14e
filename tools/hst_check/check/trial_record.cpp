/*
 * Turns a trial's records into single lines of text and back, and cuts a stream of bytes into such
 * lines. Tabs part the fields, and tabs and line breaks inside free text are escaped, so one
 * record is exactly one line. EncodeRecord ends the line with a newline, LineSplitter takes it
 * off, and DecodeRecord expects the line without it. Decoding is strict: a wrong field count, an
 * unknown word or a bad escape gives nullopt, not a partly filled record.
 */
#include "TrialRecord.h"

#include <charconv>

namespace hst::check {

namespace {

constexpr char kSeparator = '\t';

// DecodeRecord recognises a finding's tag by trying these in turn, so a tag absent from this list
// can be encoded but is refused on the way back.
constexpr Tag kTags[] = {Tag::kOk, Tag::kNote, Tag::kWarning, Tag::kMissing, Tag::kError,
                         Tag::kDifferent, Tag::kModule, Tag::kEngine, Tag::kCompare};

// The backslash is escaped as well, or a backslash followed by the letter t in the text would come
// back as a tab.
std::string Escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

std::optional<std::string> Unescaped(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\') {
            out += field[i];
            continue;
        }
        // Steps on to the character that the backslash escapes. A backslash that ends the field
        // escapes nothing, and the whole field is refused.
        if (++i == field.size()) {
            return std::nullopt;
        }
        switch (field[i]) {
        case '\\': out += '\\'; break;
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        default: return std::nullopt;
        }
    }
    return out;
}

// The pieces are views into 'line' and live no longer than its characters. Empty fields are kept,
// so n tabs give n + 1 fields; even an empty line gives one, which is why DecodeRecord may read
// fields[0] unchecked.
std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t from = 0;
    for (;;) {
        const size_t at = line.find(kSeparator, from);
        fields.push_back(line.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
        if (at == std::string_view::npos) {
            return fields;
        }
        from = at + 1;
    }
}

// Writes lowercase digits without a prefix or leading zeros: 0x00401000 becomes 401000, and zero
// becomes a single 0.
std::string Hex(uint32_t value) {
    std::string digits(8, '\0');  // 32 bits: at most eight hexadecimal digits
    const auto [end, error] = std::to_chars(digits.data(), digits.data() + digits.size(), value, 16);
    static_cast<void>(error);
    digits.resize(static_cast<size_t>(end - digits.data()));
    return digits;
}

// Takes the whole text or nothing: 10g leaves a character over and 100000000 exceeds 32 bits, so
// both give nullopt.
std::optional<uint32_t> FromHex(std::string_view text) {
    uint32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value, 16);
    if (text.empty() || error != std::errc() || at != end) {
        return std::nullopt;
    }
    return value;
}

// DecodeRecord compares against these same words, so a word changed here changes in both
// directions, but a new result must also join the list that DecodeRecord tries.
std::string_view ResultWord(TrialResult result) {
    switch (result) {
    case TrialResult::kPassed: return "passed";
    case TrialResult::kFailed: return "failed";
    case TrialResult::kNotRun: return "not-run";
    case TrialResult::kNotStarted: return "not-started";
    }
    return "?";
}

std::string_view OwnerWord(CodeOwner owner) {
    switch (owner) {
    case CodeOwner::kModule: return "module";
    case CodeOwner::kEngineLibrary: return "engine";
    case CodeOwner::kOther: return "other";
    case CodeOwner::kNone: return "none";
    }
    return "?";
}

}  // namespace

// Like the three functions after it, sets the kind and the one member that goes with it; the kind
// tells a reader which member counts.
TrialRecord CallRecord(std::string_view call) {
    TrialRecord record;
    record.kind = TrialRecord::Kind::kCall;
    record.call = std::string(call);
    return record;
}

TrialRecord FindingRecord(const Finding& finding) {
    TrialRecord record;
    record.kind = TrialRecord::Kind::kFinding;
    record.finding = finding;
    return record;
}

TrialRecord CrashRecord(const Crash& crash) {
    TrialRecord record;
    record.kind = TrialRecord::Kind::kCrash;
    record.crash = crash;
    return record;
}

TrialRecord EndRecord(TrialResult result) {
    TrialRecord record;
    record.kind = TrialRecord::Kind::kEnd;
    record.result = result;
    return record;
}

std::string EncodeRecord(const TrialRecord& record) {
    std::string line;
    const std::string separator(1, kSeparator);
    switch (record.kind) {
    case TrialRecord::Kind::kCall: line = "call" + separator + Escaped(record.call); break;
    case TrialRecord::Kind::kFinding:
        line = "finding" + separator + std::string(TagText(record.finding.tag)) + separator +
               Escaped(record.finding.area) + separator + Escaped(record.finding.text);
        break;
    case TrialRecord::Kind::kCrash:
        line = "crash" + separator + Hex(record.crash.code) + separator + Hex(record.crash.address) + separator +
               Hex(record.crash.base) + separator + std::string(OwnerWord(record.crash.owner)) + separator +
               Escaped(record.crash.file);
        break;
    case TrialRecord::Kind::kEnd: line = "end" + separator + std::string(ResultWord(record.result)); break;
    }
    return line + '\n';
}

std::optional<TrialRecord> DecodeRecord(std::string_view line) {
    const std::vector<std::string_view> fields = Fields(line);
    const std::string_view kind = fields[0];
    // The field count is part of the match: a known kind with too many or too few fields falls
    // through to the nullopt at the end.
    if (kind == "call" && fields.size() == 2) {
        const std::optional<std::string> call = Unescaped(fields[1]);
        return call ? std::optional<TrialRecord>(CallRecord(*call)) : std::nullopt;
    }
    if (kind == "finding" && fields.size() == 4) {
        const std::optional<std::string> area = Unescaped(fields[2]);
        const std::optional<std::string> text = Unescaped(fields[3]);
        for (Tag tag : kTags) {
            if (TagText(tag) == fields[1] && area && text) {
                return FindingRecord({tag, *area, *text});
            }
        }
        return std::nullopt;
    }
    if (kind == "crash" && fields.size() == 6) {
        Crash crash;
        const std::optional<uint32_t> code = FromHex(fields[1]);
        const std::optional<uint32_t> address = FromHex(fields[2]);
        const std::optional<uint32_t> base = FromHex(fields[3]);
        const std::optional<std::string> file = Unescaped(fields[5]);
        // Records that a word matched, which crash.owner alone could not show.
        bool owned = false;
        for (CodeOwner owner : {CodeOwner::kModule, CodeOwner::kEngineLibrary, CodeOwner::kOther, CodeOwner::kNone}) {
            if (OwnerWord(owner) == fields[4]) {
                crash.owner = owner;
                owned = true;
            }
        }
        // Every part must have been read before the optionals are dereferenced below.
        if (!code || !address || !base || !file || !owned) {
            return std::nullopt;
        }
        crash.code = *code;
        crash.address = *address;
        crash.base = *base;
        crash.file = *file;
        return CrashRecord(crash);
    }
    if (kind == "end" && fields.size() == 2) {
        for (TrialResult result : {TrialResult::kPassed, TrialResult::kFailed,
                                   TrialResult::kNotRun, TrialResult::kNotStarted}) {
            if (ResultWord(result) == fields[1]) {
                return EndRecord(result);
            }
        }
    }
    return std::nullopt;
}

// Keeps an unfinished line in partial_ from one call to the next, so the bytes may arrive cut
// anywhere: "en" returns nothing, and "d\tpassed\nca" then returns the finished end line and holds
// "ca" back.
std::vector<std::string> LineSplitter::Feed(std::string_view bytes) {
    std::vector<std::string> lines;
    for (char c : bytes) {
        if (c == '\n') {
            lines.push_back(std::move(partial_));
            // A moved-from string has an unspecified value, so it is emptied before the next line
            // gathers in it.
            partial_.clear();
        } else {
            partial_ += c;
        }
    }
    return lines;
}

}  // namespace hst::check
