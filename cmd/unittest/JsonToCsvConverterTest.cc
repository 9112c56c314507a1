// The replay of JSON results files: what each record kind prints, and that
// no file, however damaged or strange, stops it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ResultFiles.h"
#include "WorkDir.h"
#include "cmd/JsonToCsvConverter.h"
#include "framework/KrLogImp.h"
#include "framework/KrRefCount.h"
#include "framework/KrString.h"
#include "framework/unittest/CaptureDevice.h"
#include "nettest/PortTable.h"
#include "nettest/TestEvent.h"
#include "resultlog/ConsoleText.h"
#include "resultlog/JsonReader.h"
#include "resultlog/ResultLog.h"
#include "resultlog/unittest/NestedJson.h"

namespace {

// This is the only time the replay's result log knows. Every "at" line that a step's start or end
// prints during a replay carries it, while times read from the records, such as 10:00 or 10:06,
// come through as recorded.
const char* const kNow = "14-Dec-2026 15:00:00PM";
// The replay prints this once for each line it cannot parse, so the expected texts repeat it once
// per such line.
const std::string kParseError = "Error parsing json line\n\n";

// Expected columns are padded by the same function the program uses, so only the widths here have
// to match the converter's.
std::string Left(const std::string& text, size_t width) {
  return ConsoleText::LeftAligned(text, width);
}

// The lines the result log prints for the end of a step, at the replay's time.
std::string EndLines(const std::string& name) {
  // The shape is an empty line, then "...ending <name>", then "at <time>", then an empty line.
  return "\n...ending " + name + "\nat " + kNow + "\n\n";
}

// A replayer whose own lines and whose events' lines go to one captured
// console, in the order printed, with the replay's time fixed.
class Replay {
 public:
  // The capture device is adopted into a reference pointer and also added to the console. The log
  // gets the console through its environment, so the console has to be ready before the log is
  // built.
  Replay()
      : console_(new krlib::KrLogImp),
        device_(krlib::KrRefPtr<krtest::CaptureDevice>::Adopt(new krtest::CaptureDevice)) {
    // Port rows take their description from this table, not from the record. In the port-row case,
    // 5060 prints "SIP TCP" although its record says "not read".
    PortTable::Create();
    console_->AddDevice(device_.Get(), nullptr);
    // The credit is large enough that no line of these cases is dropped for lack of console
    // credit.
    console_->SetCredit(100000, 100000);
    ResultLogEnvironment environment;
    environment.console = console_;
    environment.dateTime = [] { return std::string(kNow); };
    // A non-terminal console gets no title escape sequence, so the captured text holds only the
    // replayed lines.
    environment.isTerminal = [] { return false; };
    // A replay has no load statistics.
    environment.statistics = [] { return static_cast<LoadStatistics*>(nullptr); };
    log_ = std::make_unique<ResultLog>(false, false, "test", std::move(environment));
  }
  // The log was given console_, so the log is destroyed before the console reference is released.
  ~Replay() {
    log_.reset();
    console_->Release();
  }

  // Each string is fed to ConvertLine as one line of a file. The path is never opened because
  // Convert is not called.
  std::string Lines(const std::vector<std::string>& lines) {
    JsonToCsvConverter converter("unused", log_.get(), console_);
    for (const std::string& line : lines) converter.ConvertLine(line);
    return Text();
  }
  // The temporary converter opens and reads the whole file, and it is destroyed before the text is
  // collected.
  std::string File(const std::string& path) {
    JsonToCsvConverter(path, log_.get(), console_).Convert();
    return Text();
  }

 private:
  // Flushing pushes queued lines to the capture device. The device holds everything printed since
  // this Replay was built, and each case builds a fresh Replay, so the text belongs to one case.
  std::string Text() {
    // A log that never printed has nothing to wait for.
    const krlib::KrStatus flushed = console_->Flush();
    EXPECT_TRUE(flushed == krlib::GS_OK || flushed == krlib::GE_NOT_INITIALIZED) << flushed;
    return device_->Text();
  }

  krlib::KrLogImp* console_;
  krlib::KrRefPtr<krtest::CaptureDevice> device_;
  std::unique_ptr<ResultLog> log_;
};

// A Case is a trace name, the lines to replay, and the whole console text they must print.
struct Case {
  const char* name;
  std::vector<std::string> lines;
  std::string printed;
};

TEST(JsonToCsvConverterTest, EachRecordKindPrintsItsHeaderAndReplaysItsEvents) {
  // All four port records share this head. The test name between "starting" and "for" comes out
  // empty, which leaves two spaces there.
  const std::string portRowsHead =
      "\n...times below are jtocsv time, TCP test time was 10:00\n"
      "\n...starting  for VRX IP address 192.0.2.10\nat " +
      std::string(kNow) + "\n\n";
  // The validated list ["tcp","stun","load6","time",7] prints the name for tcp and load6, and an
  // empty line for stun, for time and for 7. In the port rows, "5061" is not an object, so it
  // prints 15+30+15 blanks. Port 9 has no table entry, so its port and empty description fill 45
  // columns. In the load row, 1.234567 is cut to "1.23" and 123456 to "1234", while "7" stays
  // whole.
  const Case cases[] = {
      {"start: unknown keys print empty lines, the ports come after the list",
       {R"({"log_name":"cvncmd_start","log_values":{"startup_messages":{)"
        R"("additional_tcp_ports":"5064/alt","cvncmd_version":"4.14.0.40-01","start_time":"10:00"},)"
        R"("validated_tests":["tcp","stun","load6","time",7]}})"},
       "\nCorvane Command Tool - verion 4.14.0.40-01\n\n...starting at 10:00\n\n"
       "Arguments have been validated for the following tests:\n"
       "TCP connectivity test\n\nUDP load test over ipv6\n\n\n"
       "ports  : additional TCP ports -> : 5064/alt\n"},
      {"only the first DNS record is replayed",
       {R"({"log_name":"dns","log_values":{"context":{"begin_test":"10:00","host_name":"gw"},)"
        R"("results":["192.0.2.10","2001:db8::10"]}})",
        R"({"log_name":"dns","log_values":{"context":{"begin_test":"11:00","host_name":"gw2"},)"
        R"("results":["192.0.2.99"]}})"},
       "\n...times below are jtocsv time, dns resolve time was 10:00\n"
       "\n...starting DNS resolution for VRX name gw\nat " +
           std::string(kNow) + "\n\nresolved to 192.0.2.10 \nresolved to 2001:db8::10 \n"},
      {"port rows take the table's description; rows that are no objects are empty",
       {R"({"log_name":"tcp","log_values":{"context":{"begin_test":"10:00",)"
        R"("ip_address":"192.0.2.10"},"results":[{"descr":"not read","port":"5060",)"
        R"("result":"OK"},"5061",{"port":"9","result":"CLOSED"}]}})"},
       portRowsHead + "    " + Left("5060", 15) + Left("SIP TCP", 30) + Left("OK", 15) + "\n" +
           "    " + Left("", 60) + "\n" + "    " + Left("9", 45) + Left("CLOSED", 15) + "\n" +
           EndLines("TCP connectivity test")},
      {"the other port records end with their own names",
       {R"({"log_name":"udp_range","log_values":{"context":{"begin_test":"10:00","ip_address":"192.0.2.10"}}})",
        R"({"log_name":"sipudp","log_values":{"context":{"begin_test":"10:00","ip_address":"192.0.2.10"}}})",
        R"({"log_name":"tftp","log_values":{"context":{"begin_test":"10:00","ip_address":"192.0.2.10"}}})"},
       portRowsHead + EndLines("UDP port range test") + portRowsHead +
           EndLines("SIP UDP connectivity test") + portRowsHead +
           EndLines("TFTP connectivity test")},
      {"a block-size row prints its eight members, a missing one empty, and no end",
       {R"({"log_name":"tftp_blksz","log_values":{"context":{"begin_test":"10:00",)"
        R"("ip_address":"192.0.2.10"},"results":[{"block_count":"40","block_size":"1024",)"
        R"("block_size_status":"OK","duration":"0.005","kbytes_per_sec":"8192",)"
        R"("replied_size":"1024","timeouts":"0"}]}})"},
       "\n...times below are jtocsv time, tftp block size test time was 10:00\n"
       "\n...starting TFTP block size test for VRX IP address 192.0.2.10\nat " +
           std::string(kNow) + "\n\n" + Left("Block Size", 12) + "  " + Left("Replied Size", 12) +
           "  " + Left("Block Count", 12) + "  " + Left("Duration", 12) + "  " +
           Left("Kbyte/s", 12) + "  " + Left("Timeouts", 12) + "  " + Left("Messages", 12) + "  " +
           Left("Status", 12) + "  \n" + Left("1024", 12) + "  " + Left("1024", 12) + "  " +
           Left("40", 12) + "  " + Left("0.005", 12) + "  " + Left("8192", 12) + "  " +
           Left("0", 12) + "  " + Left("", 12) + "  " + Left("OK", 12) + "  \n"},
      {"load start",
       {R"({"log_name":"load_start","log_values":{"context":{"begin_test":"10:00",)"
        R"("bucket_size":"","ip_address":"gw\/192.0.2.10"}}})"},
       "\n...time below is jtocsv time, load test start time was 10:00\n"
       "\r...starting Load Test for VRX IP address gw/192.0.2.10\r"},
      {"load results: one row, numbers cut to four characters where the format says",
       {R"({"log_name":"load","log_values":{"results":{"tx_pkts":"3000","rx_pkts":"2990",)"
        R"("std_deviation_1s":"1.234567","max_delay_20s":"123456","lost_20s":"7",)"
        R"("grade_percent_lost_to_vrx":"GREAT","histogram":"1,2,3"}}})"},
       "  3000 ,  2990  ,  " + Left("", 9) + ",  " + Left("", 11) + ",  " + Left("", 10) + ",  " +
           Left("", 10) + ",  " + Left("", 10) + ",  " + Left("", 6) + ",  " + Left("1.23", 14) +
           ",  " + Left("", 13) + ",  " + Left("", 11) + ",  " + Left("", 11) + ",  " +
           Left("1234", 11) + ",  " + Left("7", 7) + ",  " + Left("", 15) + ",  " + Left("", 13) +
           ",  " + Left("", 10) + ",  " + Left("", 12) + ",  " + Left("", 7) + ",  " + Left("", 8) +
           ",  " + Left("GREAT", 10) + ",  " + Left("", 12) + ",  " + Left("", 7) + ",  " +
           Left("", 8) + ",  " + Left("", 10) + ",  " + Left("", 11) + ",  " + Left("", 12) +
           ",  " + Left("", 12) + ",  " + Left("1,2,3", 24) + "\n"},
      {"abort and end",
       {R"({"log_name":"cvncmd_abort","log_values":{"abort_messages":{)"
        R"("abort_reason":"terminated by user","abort_time":"10:05"}}})",
        R"({"log_name":"cvncmd_end","log_values":{"end_messages":{"end_time":"10:06"}}})"},
       "\ncvncmd aborted\nterminated by user\nat 10:05\n\n...cvncmd ending at 10:06\n\n"},
      {"error records, other names and names that are no text are skipped",
       {R"({"cvncmd_error":{"error_event":{"error_message":"x","test_name":"Load Test"}}})",
        R"({"log_name":"stun","log_values":{}})", R"({"log_name":"CVNCMD_END"})",
        R"({"log_name":["cvncmd_end"]})"},
       ""},
  };
  // Replay() is a temporary, so its console and log end with the full expression and no case sees
  // another's output.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.printed, Replay().Lines(c.lines));
  }
}

// These cases check what the replay prints when a line or its members cannot be read as expected.
TEST(JsonToCsvConverterTest, DamagedRecordsPrintTheirMessageOrEmptyFields) {
  // An end record whose time is missing or of the wrong kind prints this, with an empty time.
  const std::string end = "...cvncmd ending at \n\n";
  // 1e999 and -1e400 fail to parse, while a 30-digit integer is still accepted. Inside the record
  // object, kMaxDepth levels of nesting are one too deep, and kMaxDepth-1 levels still replay.
  // Non-object values print nothing. In the last case the escape and carriage return each print as
  // "?".
  const Case cases[] = {
      {"not JSON", {"{\"log_name\":", "cvncmd_end"}, kParseError + kParseError},
      {"numbers beyond a double",
       {R"({"log_name":"cvncmd_end","x":1e999})", "-1e400"},
       kParseError + kParseError},
      {"numbers beyond 64 bits are numbers all the same",
       {R"({"log_name":"cvncmd_end","x":123456789012345678901234567890})"},
       end},
      // Deep enough to overflow the stack of a parser without a bound.
      {"nesting of arrays, objects and both, deeper than the parser goes",
       {jsontest::Nested(60000, jsontest::Nesting::kArrays),
        jsontest::Nested(60000, jsontest::Nesting::kObjects),
        jsontest::Nested(60000, jsontest::Nesting::kMixed)},
       kParseError + kParseError + kParseError},
      {"a record nested one level deeper than the parser goes",
       {R"({"log_name":"cvncmd_end","x":)" +
            jsontest::Nested(JsonReader::kMaxDepth, jsontest::Nesting::kObjects) + "}",
        R"({"log_name":"cvncmd_end","x":)" +
            jsontest::Nested(JsonReader::kMaxDepth - 1, jsontest::Nesting::kObjects) + "}"},
       kParseError + end},
      {"values that are no objects",
       {"[1,2]", "\"cvncmd_end\"", "42", "null", jsontest::Nested(50, jsontest::Nesting::kArrays)},
       ""},
      {"members of the wrong kind read as empty",
       {R"({"log_name":"cvncmd_end","log_values":[]})",
        R"({"log_name":"cvncmd_end","log_values":{"end_messages":{"end_time":12}}})",
        R"({"log_name":"cvncmd_end","log_values":{"end_messages":"10:06"}})",
        R"({"log_name":"cvncmd_start","log_values":{"startup_messages":[],"validated_tests":{"tcp":1}}})"},
       end + end + end +
           "\nCorvane Command Tool - verion \n\n...starting at \n\n"
           "Arguments have been validated for the following tests:\n"},
      {"a DNS record without results ends with its host name",
       {R"({"log_name":"dns","log_values":{"context":{"host_name":"gw"},"results":"x"}})"},
       "\n...times below are jtocsv time, dns resolve time was \n"
       "\n...starting DNS resolution for VRX name gw\nat " +
           std::string(kNow) + "\n\n"},
      {"control characters in recorded texts do not reach the terminal",
       {"{\"log_name\":\"cvncmd_end\",\"log_values\":{\"end_messages\":"
        "{\"end_time\":\"\\u001b[2J\\r10:06\"}}}"},
       "...cvncmd ending at ?[2J?10:06\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.printed, Replay().Lines(c.lines));
  }
}

// These cases check how lines are split and bounded when the replay reads a real file.
TEST(JsonToCsvConverterTest, ReadsTheFileLineByLine) {
  const std::string endRecord =
      R"({"log_name":"cvncmd_end","log_values":{"end_messages":{"end_time":"10:06"}}})";
  const std::string ended = "...cvncmd ending at 10:06\n\n";
  // In the bound case, the record minus its final "}" plus ",\"pad\":\"" (8 bytes), kMaxLineBytes
  // - size - 9 x's and "\"}" (2 bytes) adds up to exactly kMaxLineBytes. One byte more would be
  // refused.
  const struct {
    const char* name;
    std::string content;
    std::string printed;
  } cases[] = {
      {"records each followed by an empty line", endRecord + "\n\n" + endRecord + "\n\n",
       ended + ended},
      {"Windows line ends", endRecord + "\r\n\r\n" + endRecord + "\r\n", ended + ended},
      // A line of two characters is not even parsed.
      {"short lines are skipped", "xx\n{}\n\n" + endRecord + "\n", ended},
      // The carriage return counts: three characters are parsed.
      {"two characters and a carriage return", "xx\r\n" + endRecord + "\n", kParseError + ended},
      {"a last line without its line end is not replayed", endRecord + "\n" + endRecord, ended},
      // A results file whose disk ran full while a record was written.
      {"a last line cut short does not parse",
       endRecord + "\n" + R"({"log_name":"load_start","log_values":{"contex)",
       ended + kParseError},
      {"an overlong last line cut short is refused",
       endRecord + "\n" + R"({"log_name":"cvncmd_end","pad":")" +
           std::string(JsonToCsvConverter::kMaxLineBytes, 'x'),
       ended + kParseError},
      {"an overlong line is refused and the next one read",
       R"({"log_name":"cvncmd_end","pad":")" + std::string(JsonToCsvConverter::kMaxLineBytes, 'x') +
           "\"}\n" + endRecord + "\n",
       kParseError + ended},
      {"a line of exactly the bound is read",
       endRecord.substr(0, endRecord.size() - 1) + ",\"pad\":\"" +
           std::string(JsonToCsvConverter::kMaxLineBytes - endRecord.size() - 9, 'x') + "\"}\n",
       ended},
      {"zero bytes", std::string("\0\0\0\n", 4) + endRecord + "\n", kParseError + ended},
      {"an empty file", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own directory and file, so no content is left over from a previous case.
    cmdtest::WorkDir dir;
    const std::string path = dir / "results.json";
    // The file is written in binary mode so that the "\r\n" and zero-byte cases reach the file
    // unchanged.
    std::ofstream(path, std::ios::binary) << c.content;
    EXPECT_EQ(c.printed, Replay().File(path));
  }
}

// Bytes of no valid UTF-8 from the gateway are written as U+FFFD, and the
// replay of the file prints them as they were written.
TEST(JsonToCsvConverterTest, TextsThatWereNoValidUtf8AreReplayedAsWritten) {
  cmdtest::WorkDir dir;
  const std::string path = dir / "results.json";
  const std::string raw = "rtpss=\xff\xfe\xE2\x82\xC3\xA9";
  const std::string written = "rtpss=\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xC3\xA9";
  {
    // The writer has no console in its environment, and only its date-time and statistics are set.
    ResultLogEnvironment environment;
    environment.dateTime = [] { return std::string("10:00"); };
    environment.statistics = [] { return static_cast<LoadStatistics*>(nullptr); };
    // This ResultLog is built with true where the replay's log has false, and it opens a JSON
    // results file, so it writes records rather than replaying them.
    ResultLog writer(true, false, "test", std::move(environment));
    // With the console disabled, the writer only writes the file.
    writer.SetConsoleEnabled(false);
    writer.OpenJsonFile(path);
    // The raw bytes go in as the address of the step's begin event and as the port row's result,
    // the two fields the replay later prints.
    writer.OnEvent(EV_BEGIN_TEST, raw, "TCP Connect Test", "");
    writer.OnEvent(EV_PORT_RESULT, "5060", "SIP TCP", raw);
    writer.OnEvent(EV_END_TEST, "TCP Connect Test", "", "");
    // The end record takes the writer's time, which is why the replay's last line reads "...cvncmd
    // ending at 10:00".
    writer.WriteEndRecord();
  }
  const std::string file = cmdtest::ReadText(path);
  // If the file were not valid UTF-8, converting it again would change it.
  EXPECT_EQ(krlib::ToValidUtf8(file), file);
  EXPECT_NE(std::string::npos, file.find(written)) << file;

  EXPECT_EQ("\n...times below are jtocsv time, TCP test time was 10:00\n"
            "\n...starting  for VRX IP address " +
                written + "\nat " + kNow + "\n\n    " + Left("5060", 15) + Left("SIP TCP", 30) +
                Left(written, 15) + "\n" + EndLines("TCP connectivity test") +
                "...cvncmd ending at 10:00\n\n",
            Replay().File(path));
}

// A missing path, a directory, a FIFO and /dev/zero each print the same opening error and nothing
// else.
TEST(JsonToCsvConverterTest, OnlyARegularFileIsOpened) {
  cmdtest::WorkDir dir;
  ASSERT_FALSE(dir.Path().empty());
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  // Reading /dev/zero never reaches an end, so it has to be refused before it is read.
  const std::string paths[] = {
      dir / "missing.json",
      dir.Path(),
      // Nobody writes to it: opening it must not wait for a writer.
      fifo,
      "/dev/zero",
  };
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    // The message carries the path exactly as given, followed by an empty line.
    EXPECT_EQ("Error opening json file " + path + "\n\n", Replay().File(path));
  }
}

}  // namespace
