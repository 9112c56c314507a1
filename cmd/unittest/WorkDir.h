#pragma once
// A directory of its own for a test, removed with everything in it, so that
// any file a program or a test writes there shows and goes.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace cmdtest {

class WorkDir {
 public:
  WorkDir() {
    char pattern[] = "/tmp/cvn-cmd-XXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~WorkDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;

  // Empty when no directory was made.
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  bool Empty() const { return std::filesystem::is_empty(path_); }

 private:
  std::string path_;
};

}  // namespace cmdtest
