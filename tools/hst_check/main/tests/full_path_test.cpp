// Every path the tool prints is full and uses one kind of separator, however it was typed. Here
// the native form (Windows' GetFullPathNameW is shown by the Wine cases).
#include <gtest/gtest.h>

#include <filesystem>

#include "FullPath.h"

namespace {

TEST(FullPathTest, MakesATypedPathFullAndNormal) {
    const std::string here = std::filesystem::current_path().string();
    struct Row {
        std::string typed;
        std::string full;
    };
    const Row rows[] = {
        {"/opt/engine", "/opt/engine"},
        {"/opt/engine/", "/opt/engine/"},
        {"/opt//tools/../bin/./m.dll", "/opt/bin/m.dll"},
        {"engine", here + "/engine"},
        {"./My Engine/", here + "/My Engine/"},
        {"a/.", here + "/a"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(hst::FullPath(row.typed), row.full) << row.typed;
    }
    EXPECT_EQ(hst::FullPath(""), "");
}

}  // namespace
