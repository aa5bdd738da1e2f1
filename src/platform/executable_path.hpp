#pragma once

#include <string>

namespace quorvanta {

// Full path of the running executable (GetModuleFileNameW, /proc/self/exe). Fails with
// IoFailure when the system cannot tell; may yield the empty text.
std::string GetExecutablePath();

}  // namespace quorvanta
