#ifndef CVN_RESULTLOG_RESULTFILE_H
#define CVN_RESULTLOG_RESULTFILE_H

#include <cstdio>
#include <string>

// One output file of the result log (the JSON results or the CSV lines).
// Writes are dropped while no file is open. A failure is answered as a
// text once, so that the caller can say so on the console a single time
// instead of losing the results silently or repeating itself every line.
//
// Only a regular file is written, opened without waiting, and only by one
// writer at a time: a file that another running instance is writing is
// refused and left as it is, so that two runs in one folder never
// interleave their lines. The claim goes with the file's close or with the
// process, however it ends. The file that the program's own standard output
// or standard error goes to (`> r.json`, `/dev/stdout`) is refused the same
// way: the console text would interleave with the lines.
//
// Not thread-safe: the result log guards it with its own lock.
class ResultFile {
 public:
  ResultFile() = default;
  ~ResultFile();
  ResultFile(const ResultFile&) = delete;
  ResultFile& operator=(const ResultFile&) = delete;

  // Opens the file for writing, emptying it; an open file is closed first.
  // Empty on success, else why it failed ("path: reason").
  std::string Open(const std::string& path);
  // Closing a file that is not open does nothing.
  void Close();
  bool IsOpen() const { return file_ != nullptr; }

  // Appends text, flushing after it when asked. Empty, or why the write
  // failed the first time it fails after an open; later failures answer
  // empty again.
  std::string Write(const std::string& text, bool flush);

 private:
  std::FILE* file_ = nullptr;
  std::string path_;
  bool failureReported_ = false;
};

#endif  // CVN_RESULTLOG_RESULTFILE_H
