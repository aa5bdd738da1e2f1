#include "toolconfig/paths.hpp"

namespace quorvanta {

namespace {

bool IsSeparator(char c) {
#ifdef _WIN32
    return c == '\\' || c == '/';
#else
    return c == '/';
#endif
}

// Length of the part of the path that names a root and can lose no separator: "/" on
// Linux; "C:\", "C:" or "\" on Windows (a share root "\\server\share" keeps its form too).
std::size_t RootLength(std::string_view path) {
#ifdef _WIN32
    if (path.size() >= 2 && path[1] == ':') {
        return path.size() >= 3 && IsSeparator(path[2]) ? 3 : 2;
    }
    if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
        // \\server\share
        std::size_t pos = 2;
        for (int part = 0; part < 2 && pos < path.size(); ++part) {
            while (pos < path.size() && !IsSeparator(path[pos])) {
                ++pos;
            }
            if (part == 0 && pos < path.size()) {
                ++pos;
            }
        }
        return pos;
    }
#endif
    return !path.empty() && IsSeparator(path[0]) ? 1 : 0;
}

}  // namespace

std::string JoinPath(std::string_view folder, std::string_view name) {
    if (folder.empty()) {
        return std::string(name);
    }
    std::string joined(folder);
    if (joined.back() != '\\' && joined.back() != '/') {
        joined += kPathSeparator;
    }
    joined += name;
    return joined;
}

std::string FolderPart(std::string_view path) {
    const std::size_t root = RootLength(path);
    std::size_t end = path.size();
    while (end > root && !IsSeparator(path[end - 1])) {
        --end;
    }
    if (end <= root) {
        // Nothing but a root in front of the name ("/x", "C:\x"), or no separator at all.
        return root > 0 && root < path.size() ? std::string(path.substr(0, root)) : std::string();
    }
    while (end > root && IsSeparator(path[end - 1])) {
        --end;
    }
    return std::string(path.substr(0, end));
}

}  // namespace quorvanta
