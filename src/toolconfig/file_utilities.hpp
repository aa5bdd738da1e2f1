#pragma once

#include <string>
#include <string_view>

#include "toolconfig/json_document.hpp"

namespace quorvanta {

// Writes the text as UTF-8 without byte-order mark to a new temporary file beside the target
// (target + ".tmp-" + 32 hex digits), copies a file standing at the target to target + ".bak"
// (through a temporary file of its own moved over the older backup), then moves the temporary
// file over the target, so a reader sees either the old or the whole new file. With encrypt
// the temporary file is encrypted for the user while still empty (Windows) or owner-only from
// its creation (Linux). A failure removes the temporary files again; nothing else is undone,
// and whether a file stands at the target must be known for sure before it is replaced.
void AtomicWriteAsync(const std::string& path, std::string_view content, bool encrypt);

// The JSON object of a tool's file, or a new empty object when no file stands at the path.
// The file is decoded by its byte-order mark (UTF-8 without one). Fails with the system's
// error (also when it cannot tell whether a file stands there), a JsonParseFailure, or
// InvalidOperationFailure when the value is no object.
JsonObject ReadJsonObjectAsync(const std::string& path);

}  // namespace quorvanta
