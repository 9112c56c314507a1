/*
 * Opens, writes and closes one result file and turns failures into "path: reason" texts. Open
 * resets the once-only flag and sets it when the open itself fails. Write reports its first
 * failure and answers empty afterwards.
 */
#include "resultlog/ResultFile.h"

#include <cerrno>
#include <cstring>

#include "framework/KROSA.h"

namespace {

std::string Reason(const std::string& path, int error) {
  // An errno of 0 carries no reason, so a generic input/output text is given.
  return path + ": " + (error != 0 ? std::strerror(error) : "input/output error");
}

std::string Refused(const std::string& path, KROSA::FileRefusal refusal, int error) {
  switch (refusal) {
    case KROSA::FileRefusal::kNotRegularFile:
      return path + ": not a regular file";
    case KROSA::FileRefusal::kInUse:
      return path + ": another running instance is writing it";
    case KROSA::FileRefusal::kStandardOutput:
      return path + ": the same file as standard output";
    case KROSA::FileRefusal::kStandardError:
      return path + ": the same file as standard error";
    case KROSA::FileRefusal::kNone:
    case KROSA::FileRefusal::kSystemError:
      break;
  }
  // kNone and kSystemError take the errno text.
  return Reason(path, error);
}

}  // namespace

ResultFile::~ResultFile() { Close(); }

std::string ResultFile::Open(const std::string& path) {
  Close();
  path_ = path;
  failureReported_ = false;
  KROSA::FileRefusal refusal = KROSA::FileRefusal::kNone;
  int error = 0;
  file_ = KROSA::OpenRegularFileToWrite(path.c_str(), &refusal, &error);
  if (file_ != nullptr) return std::string();
  failureReported_ = true;
  return Refused(path, refusal, error);
}

void ResultFile::Close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

std::string ResultFile::Write(const std::string& text, bool flush) {
  if (file_ == nullptr) return std::string();
  // Cleared so a failure that sets no errno gets the generic text, not an older errno.
  errno = 0;
  bool written = std::fwrite(text.data(), 1, text.size(), file_) == text.size();
  if (written && flush) written = std::fflush(file_) == 0;
  // ferror also catches an error left by an earlier buffered write.
  if ((written && std::ferror(file_) == 0) || failureReported_) return std::string();
  failureReported_ = true;
  return Reason(path_, errno);
}
