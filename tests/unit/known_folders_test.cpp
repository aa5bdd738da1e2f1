/*
 * Checks where the OpenCode folders are placed, using a FakeEnvironment in place of the process's
 * variables. The real profile folder of the current user is looked up first and serves as the base
 * of the expected paths, so the results differ between machines but their structure does not.
 */
#include <gtest/gtest.h>

#include "platform/known_folders.hpp"
#include "support/fake_environment.hpp"
#include "toolconfig/opencode_writer.hpp"

namespace quorvanta {
namespace {

using testing::FakeEnvironment;

#ifdef _WIN32
const std::string kSeparator = "\\";
#else
const std::string kSeparator = "/";
#endif

TEST(OpenCodeFolders, FollowTheXdgRulesOnEveryPlatform) {
    const FakeEnvironment none;
    const std::string profile = GetKnownFolder(KnownFolder::Profile, none);
    // Without a profile there is nothing to build the expected paths from, so the test is skipped
    // instead of failing.
    if (profile.empty()) {
        GTEST_SKIP() << "this user has no profile folder";
    }
    const std::string underProfileConfig =
        profile + kSeparator + ".config" + kSeparator + "opencode";
    const std::string underProfileData =
        profile + kSeparator + ".local" + kSeparator + "share" + kSeparator + "opencode";
    EXPECT_EQ(GetOpenCodeConfigDirectory(none), underProfileConfig);
    EXPECT_EQ(GetOpenCodeDataDirectory(none), underProfileData);

    // An empty variable counts as unset, as it does for OpenCode.
    const FakeEnvironment empty({{"XDG_CONFIG_HOME", ""}, {"XDG_DATA_HOME", ""}});
    EXPECT_EQ(GetOpenCodeConfigDirectory(empty), underProfileConfig);
    EXPECT_EQ(GetOpenCodeDataDirectory(empty), underProfileData);

    // A trailing slash is not doubled, and a forward slash counts as a separator on Windows too;
    // only the value without one gets kSeparator added.
    const FakeEnvironment set({{"XDG_CONFIG_HOME", "/x/conf/"}, {"XDG_DATA_HOME", "/x/data"}});
    EXPECT_EQ(GetOpenCodeConfigDirectory(set), "/x/conf/opencode");
    EXPECT_EQ(GetOpenCodeDataDirectory(set), "/x/data" + kSeparator + "opencode");

#ifdef _WIN32
    // The profile comes from the system, not from the environment; OpenCode itself takes
    // "USERPROFILE" first, so its folders do too.
    const FakeEnvironment userProfile({{"USERPROFILE", "D:\\elsewhere"}});
    EXPECT_EQ(GetKnownFolder(KnownFolder::Profile, userProfile), profile);
    EXPECT_EQ(profile.substr(1, 2), ":\\") << profile;
    EXPECT_EQ(GetOpenCodeConfigDirectory(userProfile), "D:\\elsewhere\\.config\\opencode");
    EXPECT_EQ(GetOpenCodeDataDirectory(userProfile), "D:\\elsewhere\\.local\\share\\opencode");
#endif
}

}  // namespace
}  // namespace quorvanta
