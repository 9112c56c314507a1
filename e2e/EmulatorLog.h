#pragma once
// The emulator's two logs read back as records: the packet log (every datagram
// and connection it received, and the TFTP packets it sent) and the ground
// truth of the load echo (one record per load packet, and a totals record
// written when it stops). Both files are JSON lines that the emulator flushes
// record by record, so they can be read while it runs; an unfinished last line
// is left out. e2e/README.md gives the fields.

#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

struct PacketRecord {
  double tMs = 0;           // ms since the emulator started
  std::string service;      // "tcp", "contact", "load", "range", "sip", "stun", "tftp"
  std::string proto;        // "tcp" or "udp"
  std::string event;        // "accept", "data" (tcp); "datagram"; "sent" (tftp only)
  std::string local;        // the emulator's address and port
  int localPort = 0;
  std::string peer;         // the sender's address and port
  int peerPort = 0;
  std::vector<uint8_t> bytes;  // exactly what arrived (empty for "accept" and "sent")
  size_t length = 0;        // its length (also for "sent", whose bytes are not logged)
  std::string answer;       // what the emulator did about it
};

// What the emulator did with one load packet, or with the copy of it that the
// way to the gateway made (toCopy): such a copy has a record of its own.
struct LoadRecord {
  int stream = 0;           // streams are told apart by (local address, peer, peer port)
  std::string peer;
  int peerPort = 0;
  int64_t index = 0;        // the packet's arrival index in its stream, from 0
  uint32_t seq = 0;         // the packet's words 0 and 1
  uint32_t tick = 0;
  double recvMs = 0;
  bool restart = false;     // the gateway restarted at this packet
  std::string fate;         // "echoed", "dropped_to", "dropped_from", "pending"
  int64_t count = -1;       // the gateway count given to it; -1 for "dropped_to"
  int64_t echoSeq = -1;     // the echo's sequence word; -1 for "dropped_to"
  int64_t echoLen = -1;     // echo length in bytes; -1 when no echo was scheduled
  int64_t delayMs = -1;     // delay added before the echo; -1 when none was scheduled
  bool dup = false;         // the echo went out twice
  bool reordered = false;   // the echo went out after the stream's next echo
  bool stranger = false;    // a copy of the echo went out first from the stranger address
  double sentMs = -1;       // when the echo went out; -1 when it did not
  bool toCopy = false;      // the second copy of a packet duplicated on the way to the gateway
  int64_t handled = -1;     // the gateway's handling index in the stream, from 0: the order
                            // counts were given; -1 when the gateway did not handle it
  double handledMs = -1;    // when the gateway handled it; -1 when it did not
};

struct LoadTotals {
  int64_t streams = 0;
  int64_t received = 0;     // load packets that reached the emulator (copies made on the
                            // way not included: received + toCopies = droppedTo +
                            // droppedFrom + echoed + pending)
  int64_t droppedTo = 0;    // dropped before counting (lost towards the gateway)
  int64_t droppedFrom = 0;  // counted, echo not sent (lost from the gateway)
  int64_t echoed = 0;       // echoes sent (a duplicated echo counts once here)
  int64_t duplicated = 0;   // echoes sent a second time
  int64_t reordered = 0;
  int64_t restarts = 0;
  int64_t stranger = 0;     // echoes that a stranger's copy preceded
  int64_t pending = 0;      // packets on the way and echoes still scheduled at the stop
  int64_t toCopies = 0;     // copies made on the way to the gateway
  bool operator==(const LoadTotals& o) const;
};

// Every complete record of the packet log; empty when the file cannot be read.
std::vector<PacketRecord> ReadPacketLog(const std::string& path);

// The load records of the ground-truth file, ordered by stream and index (a
// copy made on the way after its original; `handled` gives the order in which
// the gateway counted them), and the emulator's own totals when its totals
// record is there (after a stop). Returns false when the file cannot be read.
bool ReadGroundTruth(const std::string& path, std::vector<LoadRecord>* records,
                     LoadTotals* emulatorTotals, bool* haveTotals);

// The totals of a set of load records, counted the way the emulator counts.
LoadTotals CountTotals(const std::vector<LoadRecord>& records);

}  // namespace e2e
