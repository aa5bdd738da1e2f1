#pragma once

#include <optional>
#include <string>

#include "platform/environment.hpp"

namespace quorvanta {

enum class KnownFolder { Profile };

// The system's answer for the current user, or nullopt when it yields no path.
// Windows: SHGetKnownFolderPath with no flags (the environment is not consulted).
// Linux: Profile = $HOME or the password database.
std::optional<std::string> QuerySystemKnownFolder(KnownFolder folder, const Environment& env);

// The folder with the fallbacks: the system's answer, else "USERPROFILE", else the empty
// path.
std::string GetKnownFolder(KnownFolder folder, const Environment& env);

}  // namespace quorvanta
