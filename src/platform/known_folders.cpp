#include "platform/known_folders.hpp"

namespace quorvanta {

std::string GetKnownFolder(KnownFolder folder, const Environment& env) {
    if (auto answer = QuerySystemKnownFolder(folder, env); answer && !answer->empty()) {
        return *answer;
    }
    const char* variable = "USERPROFILE";
    switch (folder) {
        case KnownFolder::RoamingAppData:
            variable = "APPDATA";
            break;
        case KnownFolder::LocalAppData:
            variable = "LOCALAPPDATA";
            break;
        case KnownFolder::Profile:
            break;
    }
    return env.Get(variable).value_or(std::string());
}

}  // namespace quorvanta
