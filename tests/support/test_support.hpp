#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvanta::testing {

// A fresh folder under the system's temporary folder, removed with everything in it when
// the object goes.
class ScratchFolder {
  public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    // UTF-8 text of Path() / name.
    std::string File(const std::string& name) const;

  private:
    std::filesystem::path path_;
};

std::string ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes);

// The text with every LF turned into CRLF, for expected file contents.
std::string Crlf(std::string_view text);

// Path of a fixture under tests/data.
std::filesystem::path TestDataPath(const std::string& name);

}  // namespace quorvanta::testing
