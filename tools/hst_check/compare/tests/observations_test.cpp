// The table of what is observed of each call: how a value compares and prints, and the list a user
// reads in docs/checking.md, which is the table's own.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "Observations.h"

namespace hst::compare {
namespace {

TEST(Observations, ValuesCompareInTheirRowsMaskAndPrintInTheirRowsForm) {
    struct Case {
        Observed item;
        uint32_t a;
        uint32_t b;
        bool same;
        const char* text;  // of a
    };
    for (const Case& c : {
             Case{Observed::kControlWord, 0x027F, 0x007F, false, "0x027F"},
             Case{Observed::kMxcsr, 0x1FA0, 0x1F80, true, "0x00001F80"},     // a sticky flag only
             Case{Observed::kMxcsr, 0x9F80, 0x1F80, false, "0x00009F80"},    // flush to zero
             Case{Observed::kLastError, kLastErrorMark, 0, false, "0x0BADC0DE"},
             Case{Observed::kHeapBlocks, static_cast<uint32_t>(-2), 0, false, "-2"},
             Case{Observed::kThreadPriority, 2, 2, true, "2"},
             Case{Observed::kCounterCalls, 3, 4, false, "3"},
             Case{Observed::kDuration, 240276, 7, false, "24.0276 ms"},
         }) {
        SCOPED_TRACE(RowOf(c.item).name);
        EXPECT_EQ(SameObserved(c.item, c.a, c.b), c.same);
        EXPECT_EQ(ObservedText(c.item, c.a), c.text);
    }
}

TEST(Observations, TheListAUserReadsIsTheTable) {
    std::ifstream file(HST_CHECKING_DOC);
    ASSERT_TRUE(file) << HST_CHECKING_DOC;
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::string table = ComparedListText();
    EXPECT_NE(text.find("\n\n" + table + "\n"), std::string::npos)
        << HST_CHECKING_DOC << " should hold the list of what is compared as the code has it:\n\n" << table;
}

// The README names every row, in the table's order; its lines wrap anywhere a space is.
TEST(Observations, TheReadmeNamesEveryRow) {
    std::ifstream file(HST_README);
    ASSERT_TRUE(file) << HST_README;
    std::string flat;
    for (char c; file.get(c);) {
        const bool space = c == ' ' || c == '\n' || c == '\r';
        if (!space || (!flat.empty() && flat.back() != ' ')) {
            flat += space ? ' ' : c;
        }
    }
    EXPECT_NE(flat.find(ComparedNamesText() + "."), std::string::npos)
        << HST_README << " should name what is compared as the code has it:\n\n" << ComparedNamesText() << ".";
}

}  // namespace
}  // namespace hst::compare
