/*
 * Builds cvncmd's startup banner: a version line, the start time, and one line for each test the
 * options chose. It fills a StartRecordValues with the same version, time and listed keys as it
 * goes. Print takes the time once, prints each message through the console log and returns those
 * values. StartRecord later turns them into the "cvncmd_start" JSON object. Each listed line and
 * its key are added together, so validatedTests follows the printed order.
 */
#include "cmd/CommandBanner.h"

#include "cmd/CvncmdVersion.h"
#include "framework/KrLogConsole.h"
#include "framework/KrString.h"

std::vector<std::string> CommandBanner::Messages(const CommandOptions& o,
                                                 const std::string& startTime,
                                                 StartRecordValues* record) {
  std::vector<std::string> messages;
  messages.push_back(std::string("\nCorvane Command Tool - version ") + kCvncmdVersion + "\n\n");
  messages.push_back("...starting at " + startTime + "\n\n");
  // Assigning replaces whatever the record held, so the version and time come first and a ports
  // entry can only follow them.
  record->startupMessages = {{"cvncmd_version", kCvncmdVersion}, {"start_time", startTime}};
  messages.push_back("Arguments have been validated for the following tests:\n");

  // A line is printed exactly when its key is recorded; a false condition adds neither.
  auto list = [&](bool condition, const std::string& line, const char* key) {
    if (!condition) return;
    messages.push_back(line);
    record->validatedTests.push_back(key);
  };
  // "--all" lists both load tests but runs neither, so the load test's own
  // settings are listed only for "--load" and "--load6".
  const bool loadTest = o.load || o.load6;
  list(o.tcp || o.all, "tcp    : TCP connectivity test\n", "tcp");
  // The ports line is not a test: its text goes to startupMessages, not validatedTests, and only
  // alongside the tcp test.
  if ((o.tcp || o.all) && o.portsGiven) {
    messages.push_back("ports  : additional tcp ports -> : " + o.ports + "\n");
    record->startupMessages.emplace_back("additional_tcp_ports", o.ports);
  }
  list(o.tftp || o.all, "tftp   : TFTP connectivity test\n", "tftp");
  list(o.udp || o.all, "udp    : UDP port range test\n", "udp");
  list(o.sipudp || o.all, "sipudp : SIP UDP connectivity test\n", "sipudp");
  list(o.stun || o.all, "stun   : STUN connectivity test\n", "stun");
  list(o.blksz || o.all, "blksz  : TFTP block size test\n", "blksz");
  list(o.load || o.all, "load   : UDP load test\n", "load");
  list(o.load6 || o.all, "load6  : UDP load test over ipv6\n", "load6");
  list(loadTest, "bktsz  : histogram bucket size -> " + o.bucketSize + "\n", "bktsz");
  list(loadTest, std::string("codec  : ") + (o.g729 ? "G.729" : "G.711") + "\n", "codec");
  // Prints the text as typed, not the parsed limit: "--time 90x" shows "90x seconds" while the
  // load test's limit reads 90.
  list(o.timeGiven, "time   : terminate the test after " + o.timeText + " seconds\n", "time");
  return messages;
}

StartRecordValues CommandBanner::Print(const CommandOptions& options) {
  StartRecordValues record;
  // The time is read once, so the printed start time and the recorded one are the same text.
  for (const std::string& message : Messages(options, krlib::GetDateTimeString(), &record)) {
    // Passed through "%s" so that a '%' in a message, such as a ports description, is not read as
    // a format.
    krlib::KrLogConsole::Get()->Printf("%s", message.c_str());
  }
  return record;
}

picojson::object CommandBanner::StartRecord(const StartRecordValues& values) {
  picojson::object messages;
  // Writing by name, a repeated name would keep its last text; Messages gives distinct names.
  for (const auto& [name, text] : values.startupMessages) messages[name] = picojson::value(text);
  picojson::array tests;
  for (const std::string& key : values.validatedTests) tests.emplace_back(key);
  picojson::object logValues;
  logValues["startup_messages"] = picojson::value(std::move(messages));
  logValues["validated_tests"] = picojson::value(std::move(tests));
  picojson::object record;
  record["log_name"] = picojson::value("cvncmd_start");
  record["log_values"] = picojson::value(std::move(logValues));
  return record;
}
