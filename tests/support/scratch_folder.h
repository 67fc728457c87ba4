// A folder for a test to work in: new and empty below the system's temporary folder, the current
// directory for as long as it lives, and removed with everything in it at its end, the current
// directory given back first. Its files are named in UTF-8 on every host (a narrow path on
// Windows would be the ANSI code page's).
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include "support/test_host.h"

namespace typestik::testing {

class ScratchFolder {
 public:
  explicit ScratchFolder(std::string_view prefix)
      : path_(MakeScratchFolder(prefix)), previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
    // A test may have taken the folder's own permissions away to see a failure.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // `name`, in UTF-8, as a path inside the folder.
  std::filesystem::path operator/(std::string_view name) const { return path_ / Utf8Name(name); }

  void Write(std::string_view name, std::string_view bytes) const {
    std::ofstream(*this / name, std::ios::binary).write(bytes.data(),
                                                        static_cast<std::streamsize>(bytes.size()));
  }
  // The bytes of the file `name`, none when there is no such file.
  std::string Read(std::string_view name) const {
    std::ifstream in(*this / name, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
  }

  static std::filesystem::path Utf8Name(std::string_view name) {
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
  }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

}  // namespace typestik::testing
