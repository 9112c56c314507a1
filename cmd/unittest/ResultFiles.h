#pragma once
// What a run left in its files, read back for the tests: a file's bytes, and
// the records of a JSON results file.

#include <picojson.h>

#include <string>
#include <vector>

namespace cmdtest {

// The file's bytes as they are; empty when it cannot be read.
std::string ReadText(const std::string& path);

// The records of a JSON results file, a null value for a line that is none;
// the empty line after each record is left out.
std::vector<picojson::value> Records(const std::string& path);

// Their log names; "cvncmd_error" for the error record, which has none.
std::vector<std::string> RecordNames(const std::string& path);

}  // namespace cmdtest
