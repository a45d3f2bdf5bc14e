// What the engine check and the comparison tell the user: findings, one a line, each a tag, the
// area it concerns and its text ("ok        names: the engine's Velkor.dll exports all 26 names
// ..."), lines that continue the finding above them, and headings. The check and the comparison
// say what they find to a Report; the program prints it (main/), the tests keep it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hst {

enum class Tag {
    kOk,
    kNote,       // known, changes no verdict
    kWarning,    // works, but not as it should
    kMissing,    // one name or function a file lacks
    kError,      // what makes the verdict, with what to do
    kDifferent,  // a kind of difference between two modules
    kModule,     // the file a check is about
    kEngine,
    kCompare,
};

struct Finding {
    Tag tag;
    std::string area;  // "names", "runtime", "trial", "compare", ...; empty for none
    std::string text;
};

class Report {
public:
    virtual ~Report() = default;
    virtual void Add(const Finding& finding) = 0;
    // A line under the finding above it ("first: ...", "shortest: ...").
    virtual void Continue(std::string_view text) = 0;
    // "== this module", before a part of a longer run.
    virtual void Heading(std::string_view text) = 0;
    // A line of its own ("same behaviour on 300 sessions, 16594 calls").
    virtual void Line(std::string_view text) = 0;
};

// The tags' column: "DIFFERENT" and one space.
inline constexpr size_t kTagColumn = 10;

std::string_view TagText(Tag tag);
// How each is printed, without its line end: a finding as its tag padded to the column, its area
// ("names: ") and its text; a continuing line under the text; a heading as "== text".
std::string FindingLine(const Finding& finding);
std::string ContinuedLine(std::string_view text);
std::string HeadingLine(std::string_view text);

// A printed line cut at spaces into lines of at most 'width' characters, for a console of that
// width: the lines after the first are indented to the tag column, or, for a line that is indented
// already, two further; or to 'indent' when given. A word that fits on no line (a long path)
// stays whole, so that it can be copied, and ends the line it starts on. Widths count bytes, which a name outside
// ASCII overstates.
std::vector<std::string> WrapLine(std::string_view line, size_t width, std::optional<size_t> indent = std::nullopt);

// Keeps what it is told, as it would be printed, for tests and for a caller that decides later
// what to print.
class KeptReport final : public Report {
public:
    void Add(const Finding& finding) override;
    void Continue(std::string_view text) override { Keep(ContinuedLine(text), text); }
    void Heading(std::string_view text) override { Keep(HeadingLine(text), text); }
    void Line(std::string_view text) override { Keep(std::string(text), text); }
    // Every line as printed, each ended by '\n'.
    std::string Text() const;

    std::vector<Finding> findings;
    std::vector<std::string> printed;  // each line as it would be printed
    std::vector<std::string> lines;    // each line's text alone, without tag, area or indent

private:
    void Keep(std::string line, std::string_view text) {
        printed.push_back(std::move(line));
        lines.emplace_back(text);
    }
};

}  // namespace hst
