#include "resultlog/ResultFile.h"

#include <cerrno>
#include <cstring>

namespace {

std::string Reason(const std::string& path, int error) {
  return path + ": " + (error != 0 ? std::strerror(error) : "input/output error");
}

}  // namespace

std::string ResultFile::Open(const std::string& path) {
  Close();
  path_ = path;
  failureReported_ = false;
  errno = 0;
  stream_.open(path, std::ios::out | std::ios::trunc | std::ios::binary);
  open_ = stream_.is_open();
  if (open_) return std::string();
  const int error = errno;
  stream_.clear();
  failureReported_ = true;
  return Reason(path, error);
}

void ResultFile::Close() {
  if (open_) stream_.close();
  open_ = false;
  stream_.clear();
}

std::string ResultFile::Write(const std::string& text, bool flush) {
  if (!open_) return std::string();
  errno = 0;
  stream_.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (flush) stream_.flush();
  if (stream_.good() || failureReported_) return std::string();
  failureReported_ = true;
  return Reason(path_, errno);
}
