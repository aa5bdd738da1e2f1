/*
 * Checks JoinPath and FolderPart against tables of literal paths, treated purely as text; the
 * tests create none of them.
 */
#include <gtest/gtest.h>

#include "toolconfig/paths.hpp"

namespace quorvanta {
namespace {

TEST(PathsTest, JoinPutsTheSeparatorOnlyWhereNeeded) {
    const std::string sep(1, kPathSeparator);
    struct Case {
        const char* Folder;
        const char* Name;
        std::string Joined;
    };
    // Either kind of slash at the end of the folder suffices, on every platform, and an empty
    // folder adds nothing. A single blank is not empty, so it does get a separator.
    const Case cases[] = {
        {"", "opencode", "opencode"},
        {"C:\\Users\\u\\AppData\\Roaming", "opencode",
         "C:\\Users\\u\\AppData\\Roaming" + sep + "opencode"},
        {"/home/u/.config", "opencode", "/home/u/.config" + sep + "opencode"},
        {"folder\\", "auth.json", "folder\\auth.json"},
        {"folder/", "auth.json", "folder/auth.json"},
        {"/", "x", "/x"},
        {" ", "x", " " + sep + "x"},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(JoinPath(testCase.Folder, testCase.Name), testCase.Joined) << testCase.Folder;
    }
}

TEST(PathsTest, FolderPartDropsTheLastComponent) {
    struct Case {
        const char* Path;
        const char* Folder;
    };
    // Doubled separators before the last component go too, but a root keeps its slash. In "/x/"
    // the last component is empty, which leaves "/x". Backslashes separate on Windows alone.
    const Case cases[] = {
        {"file.json", ""},
        {"", ""},
        {"a/b/c.json", "a/b"},
        {"a//c.json", "a"},
        {"/c.json", "/"},
        {"/x/", "/x"},
#ifdef _WIN32
        {"C:\\Users\\u\\.codex\\config.toml", "C:\\Users\\u\\.codex"},
        {"C:\\config.toml", "C:\\"},
        {"C:config.toml", "C:"},
        {"\\\\server\\share\\x.json", "\\\\server\\share"},
        {"a\\b/c.json", "a\\b"},
#else
        {"a\\b.json", ""},     {"/home/u/.codex/config.toml", "/home/u/.codex"},
#endif
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(FolderPart(testCase.Path), testCase.Folder) << testCase.Path;
    }
}

}  // namespace
}  // namespace quorvanta
