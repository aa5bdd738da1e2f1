#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "platform/environment.hpp"

namespace quorvanta::testing {

// Environment variables of a test; a variable that is not in the map is absent.
class FakeEnvironment : public Environment {
  public:
    FakeEnvironment() = default;
    FakeEnvironment(std::initializer_list<std::pair<const std::string, std::string>> variables)
        : Variables(variables) {}
    explicit FakeEnvironment(const std::map<std::string, std::string>& variables)
        : Variables(variables.begin(), variables.end()) {}

    std::map<std::string, std::string, std::less<>> Variables;

    std::optional<std::string> Get(std::string_view name) const override {
        auto found = Variables.find(name);
        if (found == Variables.end())
            return std::nullopt;
        return found->second;
    }
};

}  // namespace quorvanta::testing
