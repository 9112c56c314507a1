#pragma once
// The banner of a cvncmd run that tests a gateway, with the list of the
// tests its options validated, and what of them the start record keeps.

#include <picojson.h>

#include <string>
#include <utility>
#include <vector>

#include "cmd/CommandLine.h"

// The start record's two members, as plain texts.
struct StartRecordValues {
  // Named texts: "cvncmd_version", "start_time", and "additional_tcp_ports"
  // when the ports are listed.
  std::vector<std::pair<std::string, std::string>> startupMessages;
  // The keys of the listed lines, in order.
  std::vector<std::string> validatedTests;
};

class CommandBanner {
 public:
  // The messages of the banner and the list, in print order, for a run
  // started at `startTime`; `record` gets the start record's values.
  static std::vector<std::string> Messages(const CommandOptions& options,
                                           const std::string& startTime,
                                           StartRecordValues* record);
  // Prints those messages through the console log, one each, stamped with
  // the time now; returns the start record's values.
  static StartRecordValues Print(const CommandOptions& options);
  // The start record of the JSON results file: "cvncmd_start" with the
  // values as "startup_messages" (an object) and "validated_tests" (a list).
  static picojson::object StartRecord(const StartRecordValues& values);
};
