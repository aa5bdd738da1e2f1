/*
 * Reads variables of the running process through getenv and shares one stateless reader; a
 * variable set to empty text still counts as present.
 */
#include "platform/environment.hpp"

#include <cstdlib>
#include <string>

namespace quorvanta {

namespace {

class PosixEnvironment final : public Environment {
  public:
    std::optional<std::string> Get(std::string_view name) const override {
        // The view may lack a terminating NUL.
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr)
            return std::nullopt;
        return std::string(value);
    }
};

}  // namespace

const Environment& SystemEnvironment() {
    static const PosixEnvironment environment;
    return environment;
}

}  // namespace quorvanta
