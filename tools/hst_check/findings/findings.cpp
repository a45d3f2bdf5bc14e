#include "Findings.h"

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
