#pragma once
// A scratch directory for tests that read or write real files, removed with
// the files named through it, and whole-file reading.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace nettest {

class ScratchDir {
 public:
  // `pattern` ends in "XXXXXX"; Path() is empty when no directory was made.
  explicit ScratchDir(const char* pattern) {
    std::string path = pattern;
    if (mkdtemp(&path[0]) != nullptr) path_ = path;
  }
  ~ScratchDir() {
    for (const std::string& f : files_) std::remove(f.c_str());
    if (!path_.empty()) rmdir(path_.c_str());
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& Path() const { return path_; }
  // The path of `name` inside; the file goes with the directory.
  std::string File(const std::string& name) {
    files_.push_back(path_ + "/" + name);
    return files_.back();
  }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

// The whole file; empty when it cannot be read.
inline std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> out;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
  }
  return out;
}

}  // namespace nettest
