// The search for the module beside a program or in ../bin/, on the program's own path in a buffer
// of a given size: a place whose path, with its terminating zero, does not fit is never written or
// asked about, and the bare file name is the answer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "HostProgram.h"

namespace {

const char kProgram[] = "/opt/engine/tools/hst_check";
const std::string kFolder = "/opt/engine/tools/";

std::vector<std::string> g_asked;
std::string g_present;  // the one path where the module "exists"
bool Exists(const char* path) {
    g_asked.emplace_back(path);
    return g_present == path;
}

TEST(ModulePathTest, APlaceWhosePathDoesNotFitTheBufferIsNeverWritten) {
    const std::string beside = kFolder + ModuleFileName();
    const std::string up = kFolder + "../bin/" + ModuleFileName();
    const std::string bare = ModuleFileName();
    struct Case {
        const char* what;
        size_t size;  // the buffer's size, terminating zero included
        std::string present;
        std::string answer;
        std::vector<std::string> asked;
    };
    const Case cases[] = {
        {"beside, exactly fitting", beside.size() + 1, beside, beside, {beside}},
        {"beside, one byte short", beside.size(), beside, bare, {}},
        {"in ../bin/, exactly fitting", up.size() + 1, up, up, {beside, up}},
        {"in ../bin/, one byte short", up.size(), up, bare, {beside}},
        {"nowhere", up.size() + 1, "", bare, {beside, up}},
    };
    constexpr unsigned char kGuard = 0xEE;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_asked.clear();
        g_present = c.present;
        std::vector<unsigned char> memory(c.size + 64, kGuard);
        char* path = reinterpret_cast<char*>(memory.data());
        std::memcpy(path, kProgram, sizeof kProgram);
        ASSERT_GE(c.size, sizeof kProgram);

        EXPECT_EQ(std::string(FindModuleNearProgram(path, c.size, '/', Exists)), c.answer);
        EXPECT_EQ(g_asked, c.asked);
        size_t written = c.size;
        while (written < memory.size() && memory[written] == kGuard) ++written;
        EXPECT_EQ(written, memory.size()) << "a byte past the buffer changed, at " << c.size;
    }
}

}  // namespace
