/*
 * Reads a run's files back for tests. ReadText returns a file's bytes whole. Records splits that
 * text into lines and parses each non-empty line as a JSON value. RecordNames turns each parsed
 * record into a label for comparison.
 */
#include "ResultFiles.h"

#include <fstream>
#include <iterator>
#include <sstream>

namespace cmdtest {

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<picojson::value> Records(const std::string& path) {
  std::vector<picojson::value> records;
  std::istringstream lines(ReadText(path));
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    picojson::value record;
    // A line that fails to parse, or that parses to something other than an object, still yields
    // an entry (a null value), so the result has one entry per non-empty line.
    const bool parsed = picojson::parse(record, line).empty() && record.is<picojson::object>();
    records.push_back(parsed ? record : picojson::value());
  }
  return records;
}

std::vector<std::string> RecordNames(const std::string& path) {
  std::vector<std::string> names;
  for (const picojson::value& record : Records(path)) {
    if (!record.is<picojson::object>()) {
      names.push_back("<not a record>");
    } else if (!record.contains("log_name")) {
      names.push_back(record.contains("cvncmd_error") ? "cvncmd_error" : "<no name>");
    } else {
      names.push_back(record.get("log_name").to_str());
    }
  }
  return names;
}

}  // namespace cmdtest
