#pragma once

#include <string>
#include <string_view>

#include "toolconfig/json_document.hpp"

namespace quorvanta {

// Deepest nesting of objects and arrays that is read or written.
inline constexpr int kJsonMaxDepth = 64;

// Parses the text of a tool's JSON file (UTF-8) as one JSON value. Comments and a trailing
// comma are allowed, everything else is strict; numbers keep their exact text and repeated
// member names are kept. A failure is a JsonParseFailure naming the problem with its line and
// byte position in the line, both counted from 0.
JsonValue ParseJsonText(std::string_view utf8);

// The text of every JSON file the program writes: two-blank indentation, CRLF, "{}" and "[]"
// for empty containers, no final line break, and ASCII only (everything else, and the
// characters that could be read as markup, escaped as \uXXXX). Fails with
// InvalidOperationFailure when nested deeper than kJsonMaxDepth.
std::string RenderJson(const JsonValue& value);

// RenderJson's text of the value appended to out as it stands at that nesting level of an
// enclosing document (level 0 is the document itself), so that a large document can be
// written a member at a time.
void AppendJson(std::string& out, const JsonValue& value, int level);

}  // namespace quorvanta
