#include "Findings.h"

#include <algorithm>

namespace hst {

std::string_view TagText(Tag tag) {
    switch (tag) {
    case Tag::kOk: return "ok";
    case Tag::kNote: return "NOTE";
    case Tag::kWarning: return "WARNING";
    case Tag::kMissing: return "MISSING";
    case Tag::kError: return "ERROR";
    case Tag::kDifferent: return "DIFFERENT";
    case Tag::kModule: return "module";
    case Tag::kEngine: return "engine";
    case Tag::kCompare: return "compare";
    }
    return "?";
}

std::string FindingLine(const Finding& finding) {
    std::string line(TagText(finding.tag));
    line.append(line.size() < kTagColumn ? kTagColumn - line.size() : 1, ' ');
    if (!finding.area.empty()) {
        line += finding.area + ": ";
    }
    return line + finding.text;
}

std::string ContinuedLine(std::string_view text) { return std::string(kTagColumn, ' ') + std::string(text); }

std::string HeadingLine(std::string_view text) { return "== " + std::string(text); }

std::vector<std::string> WrapLine(std::string_view line, size_t width, std::optional<size_t> indentTo) {
    const size_t lead = std::min(line.find_first_not_of(' '), line.size());
    const std::string indent(indentTo ? *indentTo : lead == 0 ? kTagColumn : lead + 2, ' ');
    std::vector<std::string> lines;
    std::string_view rest = line;  // what is left, from the first line's start or a word
    std::string_view prefix;       // put before it: nothing on the first line
    for (;;) {
        if (prefix.size() + rest.size() <= width) {
            lines.push_back(std::string(prefix) + std::string(rest));
            return lines;
        }
        // The last space at which the line fits, past the first word; else the first one after it.
        const size_t firstWord = std::min(rest.find(' ', rest.find_first_not_of(' ')), rest.size());
        size_t cut = std::string_view::npos;
        const size_t room = width > prefix.size() ? width - prefix.size() : 0;
        for (size_t at = rest.find(' ', firstWord); at != std::string_view::npos && at <= room;
             at = rest.find(' ', at + 1)) {
            cut = at;
        }
        if (cut == std::string_view::npos) {
            cut = rest.find(' ', firstWord);
        }
        // A word that fits on no line (a long path) ends the line it starts on: on a line of its own
        // it would still overflow, and leave a short line above it.
        for (;;) {
            const size_t word = cut == std::string_view::npos ? cut : rest.find_first_not_of(' ', cut);
            const size_t wordEnd = word == std::string_view::npos ? word : std::min(rest.find(' ', word), rest.size());
            if (word == std::string_view::npos || indent.size() + (wordEnd - word) <= width) {
                break;
            }
            cut = wordEnd < rest.size() ? wordEnd : std::string_view::npos;
        }
        const size_t next = cut == std::string_view::npos ? std::string_view::npos : rest.find_first_not_of(' ', cut);
        if (next == std::string_view::npos) {
            lines.push_back(std::string(prefix) + std::string(rest));
            return lines;
        }
        std::string_view piece = rest.substr(0, cut);
        piece = piece.substr(0, piece.find_last_not_of(' ') + 1);
        lines.push_back(std::string(prefix) + std::string(piece));
        rest = rest.substr(next);
        prefix = indent;
    }
}

void KeptReport::Add(const Finding& finding) {
    findings.push_back(finding);
    Keep(FindingLine(finding), finding.text);
}

std::string KeptReport::Text() const {
    std::string text;
    for (const std::string& line : printed) {
        text += line;
        text += '\n';
    }
    return text;
}

}  // namespace hst
