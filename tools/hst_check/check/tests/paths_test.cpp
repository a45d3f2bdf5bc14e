// A path in a command the tool suggests must paste as one argument into cmd, PowerShell or a POSIX
// shell: quoted where it holds a space or a shell's special character, and then without the
// closing backslash that cmd would take as an escaped quote.
#include <gtest/gtest.h>

#include "Paths.h"

namespace {

TEST(PathsTest, APastedPathIsQuotedWhereAShellWouldSplitOrExpandIt) {
    struct Row {
        const char* path;
        const char* pasted;
    };
    const Row rows[] = {
        {"C:\\Games\\Engine", "C:\\Games\\Engine"},
        {"Q:\\", "Q:\\"},
        {"/opt/engine", "/opt/engine"},
        {"Z:\\tmp\\My Engine", "\"Z:\\tmp\\My Engine\""},
        {"Z:\\tmp\\My Engine\\", "\"Z:\\tmp\\My Engine\""},
        {"Z:\\tmp\\My Engine\\\\", "\"Z:\\tmp\\My Engine\""},
        {"C:\\Program Files (x86)\\Engine", "\"C:\\Program Files (x86)\\Engine\""},
        {"C:\\R&D\\Engine", "\"C:\\R&D\\Engine\""},
        {"C:\\a;b", "\"C:\\a;b\""},
        {"C:\\100%", "\"C:\\100%\""},
        {"C:\\it's", "\"C:\\it's\""},
        {"/home/me/$HOME", "\"/home/me/$HOME\""},
        {"", "\"\""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(hst::check::PastedPath(row.path), row.pasted) << row.path;
    }
}

TEST(PathsTest, AFilesFolderIsWhatACommandTakes) {
    EXPECT_EQ(hst::check::FolderOf("C:\\Games\\Engine\\Velkor.dll"), "C:\\Games\\Engine");
    EXPECT_EQ(hst::check::FolderOf("Q:\\Velkor.dll"), "Q:\\");
    EXPECT_EQ(hst::check::FolderOf("/Velkor.dll"), "/");
    EXPECT_EQ(hst::check::FolderOf("/opt/e/Velkor.dll"), "/opt/e");
    EXPECT_EQ(hst::check::FolderOf("Velkor.dll"), ".");
}

}  // namespace
