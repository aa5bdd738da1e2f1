/*
 * Reads environment variables as UTF-16 through one shared, stateless object, telling an unset
 * variable from an empty one.
 */
#include "platform/environment.hpp"

#include <windows.h>

#include "platform/windows/win_text.hpp"

namespace quorvanta {

namespace {

class WindowsEnvironment final : public Environment {
  public:
    std::optional<std::string> Get(std::string_view name) const override {
        std::wstring wideName = win::ToWide(name);
        std::wstring value(64, L'\0');
        for (;;) {
            // An empty value may leave the last error untouched, so an old "not found" code must
            // be cleared first.
            SetLastError(ERROR_SUCCESS);
            DWORD length = GetEnvironmentVariableW(wideName.c_str(), value.data(),
                                                   static_cast<DWORD>(value.size()));
            if (length == 0) {
                // Zero is both "not set" and "set to the empty text".
                if (GetLastError() == ERROR_ENVVAR_NOT_FOUND)
                    return std::nullopt;
                return std::string();
            }
            if (length < value.size()) {
                value.resize(length);
                return win::FromWide(value);
            }
            // When the buffer is too small, length includes the terminator: 100 characters give
            // 101, and the next call returns 100, which fits.
            value.resize(length);
        }
    }
};

}  // namespace

const Environment& SystemEnvironment() {
    static const WindowsEnvironment environment;
    return environment;
}

}  // namespace quorvanta
