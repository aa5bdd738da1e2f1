#pragma once

#include <stdexcept>
#include <string>

namespace quorvanta {

// Every failure the program raises carries a kind (shown in the log) and a message.
// Causes are attached with std::throw_with_nested and shown on the lines after it.
class Failure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
    virtual const char* Kind() const noexcept { return "Failure"; }
};

#define QUORVANTA_FAILURE_KIND(Name, Base)                           \
    class Name : public Base {                                       \
      public:                                                        \
        using Base::Base;                                            \
        const char* Kind() const noexcept override { return #Name; } \
    }

// The endpoint plus "/" does not parse as an absolute URL.
QUORVANTA_FAILURE_KIND(AddressFailure, Failure);
// The base address has a scheme other than http or https.
QUORVANTA_FAILURE_KIND(UnsupportedSchemeFailure, Failure);
// The exchange with the service broke down, or a status outside 2xx where one is required.
QUORVANTA_FAILURE_KIND(RequestFailure, Failure);
// The whole exchange did not finish within the client's deadline. Not a RequestFailure:
// the key check must let it pass.
QUORVANTA_FAILURE_KIND(TimeoutFailure, Failure);
// The model list body breaks the reading rules.
QUORVANTA_FAILURE_KIND(ReadingFailure, Failure);
// A JSON file of a tool does not parse.
QUORVANTA_FAILURE_KIND(JsonParseFailure, Failure);
// A TOML text nested deeper than the parser allows: the parser's own failure, which the
// validation passes on as it is.
QUORVANTA_FAILURE_KIND(TomlNestingFailure, Failure);
QUORVANTA_FAILURE_KIND(InvalidArgumentFailure, Failure);
QUORVANTA_FAILURE_KIND(InvalidOperationFailure, Failure);
// An operating-system call on a file, folder or handle failed.
QUORVANTA_FAILURE_KIND(IoFailure, Failure);
// The console cannot do what was asked (no console, redirected input for key entry).
QUORVANTA_FAILURE_KIND(ConsoleFailure, Failure);

}  // namespace quorvanta
