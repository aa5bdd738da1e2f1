#pragma once

#include <string>

namespace quorvanta::text {

// RapidJSON refuses a number beyond the range of a double even when it is asked for the
// number's text only. This rewrites every valid number token that could be that large into
// a fraction of the same length ("0.000"), so that a second pass reads the same structure at
// the same offsets; callers that need a number's text take it from the original at those
// offsets. Strings and comments are left alone, and so is any run that is not a valid
// number, so that a syntax fault is still found where it is. Returns whether anything
// changed.
bool ReplaceHugeNumbers(std::string& json);

}  // namespace quorvanta::text
