/*
 * Gives tests a private folder on the real file system and byte-exact reading and writing of files
 * in it. Both file functions open in binary mode, so line breaks reach the comparison
 * untranslated, and both throw when the file can't be opened.
 */
#include "support/test_support.hpp"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace quorvanta::testing {

ScratchFolder::ScratchFolder() {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = std::filesystem::temp_directory_path() /
                         ("quorvanta-test-" + std::to_string(random()) + std::to_string(random()));
        // create_directory returns false when the folder already exists, so only a newly made
        // folder is adopted and later deleted.
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("could not create a scratch folder");
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    // The error_code overload reports failure without throwing a filesystem error out of the
    // destructor.
    std::filesystem::remove_all(path_, ignored);
}

std::string ScratchFolder::File(const std::string& name) const {
    auto text = (path_ / std::filesystem::u8path(name)).u8string();
    return std::string(text.begin(), text.end());
}

std::string ReadFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + path.string());
    }
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        throw std::runtime_error("cannot create " + path.string());
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Crlf(std::string_view text) {
    std::string out;
    for (char c : text) {
        // A CR is added even where one already precedes the LF, so the input must have bare LFs:
        // "a\r\n" would become "a\r\r\n".
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

std::filesystem::path TestDataPath(const std::string& name) {
    return std::filesystem::path(QUORVANTA_TEST_DATA_DIR) / name;
}

}  // namespace quorvanta::testing
