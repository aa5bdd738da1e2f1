/*
 * Answers where the user's profile folder is, first from the given environment and then from the
 * password database. Finding nothing is an empty result, not an error.
 */
#include "platform/known_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace quorvanta {

namespace {

std::optional<std::string> NonEmpty(const Environment& env, std::string_view name) {
    auto value = env.Get(name);
    // An empty HOME counts as unset.
    if (value && !value->empty()) {
        return value;
    }
    return std::nullopt;
}

// $HOME, else the home folder of the password database's entry for this user.
std::optional<std::string> HomeFolder(const Environment& env) {
    if (auto home = NonEmpty(env, "HOME")) {
        return home;
    }
    // sysconf may return -1 for no fixed limit.
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        // Doubling stops at 1 MiB: 16384 grows in six steps to 1048576, after which ERANGE ends in
        // an empty result.
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || found == nullptr || found->pw_dir == nullptr || *found->pw_dir == 0) {
            return std::nullopt;
        }
        // pw_dir points into buffer, so the text is copied before it goes.
        return std::string(found->pw_dir);
    }
}

}  // namespace

std::optional<std::string> QuerySystemKnownFolder(KnownFolder folder, const Environment& env) {
    switch (folder) {
        case KnownFolder::Profile:
            return HomeFolder(env);
    }
    return std::nullopt;
}

}  // namespace quorvanta
