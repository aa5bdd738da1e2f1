#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvanta {

// Environment variables; an absent variable differs from an empty one.
class Environment {
  public:
    virtual ~Environment() = default;
    virtual std::optional<std::string> Get(std::string_view name) const = 0;
};

const Environment& SystemEnvironment();

}  // namespace quorvanta
