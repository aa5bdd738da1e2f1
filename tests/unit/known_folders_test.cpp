#include <gtest/gtest.h>

#include "platform/known_folders.hpp"
#include "support/fake_environment.hpp"
#include "toolconfig/opencode_writer.hpp"

namespace quorvanta {
namespace {

using testing::FakeEnvironment;

bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

TEST(KnownFoldersTest, OpenCodeFoldersLieInTheUsersApplicationData) {
    const FakeEnvironment env;
    const std::string roaming = GetKnownFolder(KnownFolder::RoamingAppData, env);
    const std::string local = GetKnownFolder(KnownFolder::LocalAppData, env);
#ifdef _WIN32
    // The system answers without the environment.
    EXPECT_TRUE(EndsWith(roaming, "\\AppData\\Roaming")) << roaming;
    EXPECT_TRUE(EndsWith(local, "\\AppData\\Local")) << local;
    EXPECT_EQ(GetOpenCodeConfigDirectory(env), roaming + "\\opencode");
    EXPECT_EQ(GetOpenCodeDataDirectory(env), local + "\\opencode");
#else
    if (roaming.empty()) {
        GTEST_SKIP() << "this user has no entry in the password database";
    }
    EXPECT_TRUE(EndsWith(roaming, "/.config")) << roaming;
    EXPECT_TRUE(EndsWith(local, "/.local/share")) << local;
    EXPECT_EQ(GetOpenCodeConfigDirectory(env), roaming + "/opencode");
    EXPECT_EQ(GetOpenCodeDataDirectory(env), local + "/opencode");
#endif
}

}  // namespace
}  // namespace quorvanta
