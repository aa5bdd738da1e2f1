/*
 * Takes the system's folder unless it is missing or empty, then USERPROFILE; an unset variable
 * gives an empty string.
 */
#include "platform/known_folders.hpp"

namespace quorvanta {

std::string GetKnownFolder(KnownFolder folder, const Environment& env) {
    if (auto answer = QuerySystemKnownFolder(folder, env); answer && !answer->empty()) {
        return *answer;
    }
    switch (folder) {
        case KnownFolder::Profile:
            break;
    }
    return env.Get("USERPROFILE").value_or(std::string());
}

}  // namespace quorvanta
