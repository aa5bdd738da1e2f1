#pragma once

#include <string>
#include <string_view>

namespace quorvanta {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// Folder and name with the platform's separator between them, unless the folder already ends
// in "\" or "/"; an empty folder yields the name alone (relative to the current folder).
std::string JoinPath(std::string_view folder, std::string_view name);

// The path without its last component and without the separators before it: "a/b/c" gives
// "a/b", "/c" gives "/" (and "C:\c" gives "C:\" on Windows). Empty when the path has no
// folder part.
std::string FolderPart(std::string_view path);

}  // namespace quorvanta
