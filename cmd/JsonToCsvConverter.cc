/*
 * Reads a JSON-lines results file one line at a time, parses each line and dispatches it on its
 * log_name member to one printer. Each printer writes its console header lines and hands the
 * record's members to the result log as events. Printers read members only through At, TextAt and
 * ArrayAt, which fall back to a shared static null value, an empty string or an empty array, so no
 * printer checks whether a member exists or what kind it is. The only state kept between records
 * is firstDns_, which allows just the first DNS record to replay; every other record is handled on
 * its own.
 */
#include "cmd/JsonToCsvConverter.h"

#include <cstdarg>
#include <initializer_list>
#include <iterator>

#include "framework/KROSA.h"
#include "framework/KrLogConsole.h"
#include "nettest/PortTable.h"
#include "nettest/Test.h"
#include "nettest/TestEvent.h"
#include "resultlog/ConsoleText.h"
#include "resultlog/JsonReader.h"
#include "resultlog/ResultLog.h"

namespace {

using Path = std::initializer_list<const char*>;

// The value along `path` of member names, or null when a member is missing
// or a value on the way is not an object.
const picojson::value& At(const picojson::value& from, Path path) {
  // Every miss returns this, so it must be static. Any other result points into `from` and is
  // valid only as long as `from` is.
  static const picojson::value kNone;
  const picojson::value* at = &from;
  for (const char* name : path) {
    // The kind is checked at each step, so {"log_values", "results"} on a record whose log_values
    // is a string yields null instead of failing.
    if (!at->is<picojson::object>()) return kNone;
    const picojson::object& object = at->get<picojson::object>();
    const auto member = object.find(name);
    if (member == object.end()) return kNone;
    at = &member->second;
  }
  return *at;
}

// Values of another kind than expected read as empty.
std::string TextOf(const picojson::value& value) {
  // A number also reads as empty: a port written as 5060 rather than "5060" gives an empty cell.
  return value.is<std::string>() ? value.get<std::string>() : std::string();
}

std::string TextAt(const picojson::value& from, Path path) { return TextOf(At(from, path)); }

const picojson::array& ArrayAt(const picojson::value& from, Path path) {
  // This is static so the printers' range-for loops can walk an empty array when the member is
  // missing or is not an array.
  static const picojson::array kEmpty;
  const picojson::value& value = At(from, path);
  return value.is<picojson::array>() ? value.get<picojson::array>() : kEmpty;
}

// The recorded texts reach the terminal: no control characters.
std::string Safe(const std::string& text) { return ConsoleText::Safe(text); }

// The block-size row members, in the order their cells are joined.
const char* const kBlockSizeKeys[] = {"block_size", "replied_size",     "block_count",
                                      "duration",   "kbytes_per_sec",   "timeouts",
                                      "messages",   "block_size_status"};

// The load record's members in print order, each left-aligned in its width
// and, where a precision is given, cut to that many characters.
struct LoadField {
  const char* key;
  std::size_t width;
  int precision;  // -1: not cut
};
// The cut comes before the padding: "12.345678" in std_deviation_1s becomes "12.3" at precision 4
// and is then padded to 14 characters.
const LoadField kLoadFields[] = {
    {"tx_pkts", 5, -1},
    {"rx_pkts", 6, -1},
    {"lost_to_vrx", 9, -1},
    {"lost_from_vrx", 11, -1},
    {"avg_delay_1s", 10, -1},
    {"min_delay_1s", 10, -1},
    {"max_delay_1s", 10, -1},
    {"lost_1s", 6, -1},
    {"std_deviation_1s", 14, 4},
    {"norm_std_deviation_1s", 13, 4},
    {"avg_delay_20s", 11, -1},
    {"min_delay_20s", 11, -1},
    {"max_delay_20s", 11, 4},
    {"lost_20s", 7, 4},
    {"std_deviation_20s", 15, 4},
    {"norm_std_deviation_20s", 13, 4},
    {"percent_lost_to_vrx", 10, 4},
    {"percent_lost_from_vrx", 12, 4},
    {"percent_lost_1s", 7, 4},
    {"percent_lost_20s", 8, 4},
    {"grade_percent_lost_to_vrx", 10, -1},
    {"grade_percent_lost_from_vrx", 12, -1},
    {"grade_percent_lost_1s", 7, -1},
    {"grade_percent_lost_20s", 8, -1},
    {"grade_average_delay_1s", 10, -1},
    {"grade_average_delay_20s", 11, -1},
    {"grade_norm_std_deviation_1s", 12, -1},
    {"grade_norm_std_deviation_20s", 12, -1},
    {"histogram", 24, -1},
};

}  // namespace

// Passes nulls so the three-argument constructor picks the process's result log and console log.
JsonToCsvConverter::JsonToCsvConverter(const std::string& fileName)
    : JsonToCsvConverter(fileName, nullptr, nullptr) {}

// The keys are the test keys found in validated_tests and chosen by PrintPortTest; any other key
// describes as empty.
JsonToCsvConverter::JsonToCsvConverter(const std::string& fileName, ResultLog* log,
                                       krlib::IKrLog* console)
    : descriptions_{{"tcp", "TCP connectivity test"},    {"tftp", "TFTP connectivity test"},
                    {"udp", "UDP port range test"},      {"sipudp", "SIP UDP connectivity test"},
                    {"blksz", "TFTP block size test"},   {"load", "UDP load test"},
                    {"load6", "UDP load test over ipv6"}},
      fileName_(fileName),
      log_(log != nullptr ? log : ResultLog::Instance()),
      console_(console != nullptr ? console : krlib::KrLogConsole::Get()) {}

void JsonToCsvConverter::Convert() {
  // Only a regular file: a pipe or a device would block or never end, and
  // a directory holds no lines.
  std::FILE* file = KROSA::OpenRegularFile(fileName_.c_str());
  // When the name cannot be opened as a regular file, this prints an error and returns without
  // reading anything.
  if (file == nullptr) {
    Print("Error opening json file %s\n\n", fileName_.c_str());
    return;
  }
  std::string line;
  // The loop runs until ReadLine reports the end, so one bad line never stops the lines after it
  // from replaying.
  for (LineRead read = ReadLine(file, line); read != LineRead::kEnd; read = ReadLine(file, line)) {
    if (read == LineRead::kTooLong) {
      Print("Error parsing json line\n\n");
      // An overlong line still costs the same pause as a replayed line.
      KROSA::Sleep(kLinePauseMs);
    } else if (read == LineRead::kUnterminated) {
      // An unterminated last line is only checked and never replayed. It is reported only when it
      // fails to parse.
      if (line.size() > 2 && !Parses(line)) Print("Error parsing json line\n\n");
    } else if (line.size() > 2) {
      ConvertLine(line);
      KROSA::Sleep(kLinePauseMs);
    }
  }
  std::fclose(file);
}

JsonToCsvConverter::LineRead JsonToCsvConverter::ReadLine(std::FILE* file, std::string& line) {
  line.clear();
  bool tooLong = false;
  for (;;) {
    const int c = std::getc(file);
    // A read error ends the file like its end does.
    if (c == EOF) {
      if (tooLong) return LineRead::kTooLong;
      return line.empty() ? LineRead::kEnd : LineRead::kUnterminated;
    }
    if (c == '\n') break;
    // The rest of an overlong line is read past, not kept.
    if (line.size() >= kMaxLineBytes) {
      tooLong = true;
      continue;
    }
    line.push_back(static_cast<char>(c));
  }
  if (tooLong) return LineRead::kTooLong;
  // A carriage return before the line end stays: it counts towards the
  // length, and the parser reads past it as white space.
  return LineRead::kLine;
}

bool JsonToCsvConverter::Parses(const std::string& line) {
  picojson::value record;
  // Only success matters, and the parsed value is thrown away. An empty result from
  // JsonReader::Parse means success here, as it does in ConvertLine.
  return JsonReader::Parse(line, record).empty();
}

void JsonToCsvConverter::ConvertLine(const std::string& line) {
  picojson::value record;
  // The file may come from anywhere: the reader bounds how deep it goes.
  if (!JsonReader::Parse(line, record).empty()) {
    Print("Error parsing json line\n\n");
    return;
  }
  // A record is ignored without a message when it is not an object, lacks log_name, or names an
  // unknown record type. A non-string log_name reads as empty and matches nothing.
  if (!record.is<picojson::object>() || !record.contains("log_name")) return;
  const std::string name = TextAt(record, {"log_name"});
  if (name == "cvncmd_start") {
    PrintStart(record);
  } else if (name == "dns") {
    PrintDns(record);
  } else if (name == "tcp") {
    PrintPortTest(record, TK_TCP_CONNECT);
  } else if (name == "tftp") {
    PrintPortTest(record, TK_TFTP);
  } else if (name == "udp_range") {
    PrintPortTest(record, TK_UDP_RANGE);
  } else if (name == "sipudp") {
    PrintPortTest(record, TK_SIP_UDP);
  } else if (name == "tftp_blksz") {
    PrintBlockSizeTest(record);
  } else if (name == "load_start") {
    PrintLoadStart(record);
  } else if (name == "load") {
    PrintLoadResults(record);
  } else if (name == "cvncmd_abort") {
    PrintAbort(record);
  } else if (name == "cvncmd_end") {
    PrintEnd(record);
  }
}

void JsonToCsvConverter::PrintStart(const picojson::value& record) {
  const picojson::value& messages = At(record, {"log_values", "startup_messages"});
  Print("\nCorvane Command Tool - verion %s\n\n",
        Safe(TextAt(messages, {"cvncmd_version"})).c_str());
  Print("...starting at %s\n\n", Safe(TextAt(messages, {"start_time"})).c_str());
  Print("Arguments have been validated for the following tests:\n");
  // Each validated test key prints its description line; an unknown key prints an empty line.
  for (const picojson::value& key : ArrayAt(record, {"log_values", "validated_tests"})) {
    Print("%s\n", Description(TextOf(key)).c_str());
  }
  // The ports line appears only when the member is present. If it is present but not a string, the
  // line prints with an empty value.
  if (messages.is<picojson::object>() && messages.contains("additional_tcp_ports")) {
    Print("ports  : additional TCP ports -> : %s\n",
          Safe(TextAt(messages, {"additional_tcp_ports"})).c_str());
  }
}

void JsonToCsvConverter::PrintDns(const picojson::value& record) {
  // Later DNS steps of a run resolved the same name again.
  if (!firstDns_) return;
  Print("\n...times below are jtocsv time, dns resolve time was %s\n",
        Safe(TextAt(record, {"log_values", "context", "begin_test"})).c_str());
  std::string last = TextAt(record, {"log_values", "context", "host_name"});
  Event(EV_DNS_BEGIN, last);
  for (const picojson::value& address : ArrayAt(record, {"log_values", "results"})) {
    last = TextOf(address);
    Event(EV_DNS_RESULT, last);
  }
  Event(EV_DNS_END, last);
  firstDns_ = false;
}

void JsonToCsvConverter::PrintPortTest(const picojson::value& record, int kind) {
  // Any kind not named here maps to "tcp", so TK_TCP_CONNECT and unknown kinds share the TCP
  // description.
  const char* key = kind == TK_SIP_UDP     ? "sipudp"
                    : kind == TK_TFTP      ? "tftp"
                    : kind == TK_UDP_RANGE ? "udp"
                                           : "tcp";
  Print("\n...times below are jtocsv time, TCP test time was %s\n",
        Safe(TextAt(record, {"log_values", "context", "begin_test"})).c_str());
  Event(EV_BEGIN_TEST, TextAt(record, {"log_values", "context", "ip_address"}));
  for (const picojson::value& row : ArrayAt(record, {"log_values", "results"})) {
    const std::string port = TextAt(row, {"port"});
    // The description comes from this program's table, not from the file.
    Event(EV_PORT_RESULT, port, PortTable::Instance()->TcpDescription(port),
          TextAt(row, {"result"}));
  }
  Event(EV_END_TEST, Description(key));
}

void JsonToCsvConverter::PrintBlockSizeTest(const picojson::value& record) {
  Print("\n...times below are jtocsv time, tftp block size test time was %s\n",
        Safe(TextAt(record, {"log_values", "context", "begin_test"})).c_str());
  Event(EV_BLKSZ_BEGIN, TextAt(record, {"log_values", "context", "ip_address"}));
  for (const picojson::value& row : ArrayAt(record, {"log_values", "results"})) {
    std::string cells;
    // Cells are joined with ";" and missing members stay as empty cells, so every row has one cell
    // per key. An empty row gives ";;;;;;;".
    for (std::size_t i = 0; i < std::size(kBlockSizeKeys); ++i) {
      if (i > 0) cells += ";";
      cells += TextAt(row, {kBlockSizeKeys[i]});
    }
    Event(EV_BLKSZ_ROW, cells);
  }
}

void JsonToCsvConverter::PrintLoadStart(const picojson::value& record) {
  Print("\n...time below is jtocsv time, load test start time was %s\n",
        Safe(TextAt(record, {"log_values", "context", "begin_test"})).c_str());
  // bucket_size is passed on as text, so a numeric bucket_size reads as empty.
  Event(EV_LOAD_BEGIN, TextAt(record, {"log_values", "context", "ip_address"}),
        TextAt(record, {"log_values", "context", "bucket_size"}));
}

void JsonToCsvConverter::PrintLoadResults(const picojson::value& record) {
  const picojson::value& results = At(record, {"log_values", "results"});
  for (std::size_t i = 0; i < std::size(kLoadFields); ++i) {
    const LoadField& field = kLoadFields[i];
    // Safe runs before the cut, so the precision counts the characters that will actually be
    // printed.
    std::string text = Safe(TextAt(results, {field.key}));
    if (field.precision >= 0 && text.size() > static_cast<std::size_t>(field.precision)) {
      text.resize(static_cast<std::size_t>(field.precision));
    }
    text = ConsoleText::LeftAligned(text, field.width);
    // The row opens with two blanks; every field but the last is followed by a comma.
    Print("%s%s%s", i == 0 ? "  " : "", text.c_str(),
          i + 1 < std::size(kLoadFields) ? ",  " : "\n");
  }
}

void JsonToCsvConverter::PrintAbort(const picojson::value& record) {
  const picojson::value& messages = At(record, {"log_values", "abort_messages"});
  // Without abort_messages the heading still prints, with an empty reason and time.
  Print("\ncvncmd aborted\n%s\n", Safe(TextAt(messages, {"abort_reason"})).c_str());
  Print("at %s\n\n", Safe(TextAt(messages, {"abort_time"})).c_str());
}

void JsonToCsvConverter::PrintEnd(const picojson::value& record) {
  Print("...cvncmd ending at %s\n\n",
        Safe(TextAt(record, {"log_values", "end_messages", "end_time"})).c_str());
}

void JsonToCsvConverter::Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The va_list is handed on once and then ended here, so the format and arguments reach the
  // console log as a printf call would pass them.
  console_->VPrintf(format, args);
  va_end(args);
}

void JsonToCsvConverter::Event(int code, const std::string& a, const std::string& b,
                               const std::string& c) {
  // log_ falls back to ResultLog::Instance(), so events are dropped only when that is null as
  // well.
  if (log_ != nullptr) log_->OnEvent(code, a, b, c);
}

std::string JsonToCsvConverter::Description(const std::string& key) const {
  const auto found = descriptions_.find(key);
  // An unknown key gives an empty string without inserting anything, which the const map requires.
  return found == descriptions_.end() ? std::string() : found->second;
}
