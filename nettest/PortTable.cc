/*
 * Copies the built-in port rows at construction into six maps, two per protocol: port to
 * description for the lookups, description to port for the ordered lists. Every lookup and list,
 * and AddTcpPort, takes the table's lock and hands back its own copy of what it read. The
 * process-wide table comes from Instance. The status words and column titles are served by index
 * from constant arrays that need no table.
 */
#include "nettest/PortTable.h"

namespace {

// One built-in row: a decimal port text and its description, both string literals that live as
// long as the program.
struct PortRow {
  const char* port;
  const char* description;
};

constexpr PortRow kTcpRows[] = {
    {"80", "http"},
    {"443", "https"},
    {"4431", "Quorel Config simple"},
    {"4430", "Quorel XML Tq3"},
    {"4445", "Quorel XML Tq9"},
    {"22223", "Quorel XML Zenbox"},
    {"36003", "ACD Auditor"},
    {"35002", "ACD Config All"},
    {"35003", "ACD Config Messaging"},
    {"35008", "ACD Dialer"},
    {"35004", "ACD IVR Inbound"},
    {"35005", "ACD IVR Outbound"},
    {"35001", "ACD Management"},
    {"35007", "ACD MS SQL"},
    {"36000", "ACD profile HTTP"},
    {"36001", "ACD profile HTTPS"},
    {"36002", "ACD RT Client"},
    {"36004", "ACD Telephony"},
    {"35006", "ACD Workforce Management"},
    {"6809", "Cluster Connection"},
    {"6806", "Operon BDT"},
    {"6807", "Operon Zelxml"},
    {"6800", "Kovnet"},
    {"6802", "Kovnet PSK"},
    {"6801", "Kovnet SSL"},
    {"35010", "Stellad"},
    {"3999", "RGA"},
    {"6880", "RGA HTTP"},
    {"3998", "RGA SSL"},
    {"6810", "VRCD Connector"},
    {"6811", "VRCD Test"},
    {"6881", "Set HTTP Proxy"},
    {"5060", "SIP TCP"},
    {"5061", "SIP TLS"},
    {"36006", "Parlen Mesrel"},
    {"36007", "Parlen SIP"},
    {"36008", "Parlen Client web socket"},
    {"5063", "WebRTC TLS"},
    {"4443", "Parlen RVQ"},
};

constexpr PortRow kTftpRows[] = {
    {"69", "TFTP"},
    {"20001", "TFTP (Alternate)"},
};

constexpr PortRow kUdpRows[] = {
    {"20000", "VRX CVN contact port"},
    {"5060", "SIP UDP"},
    {"32000", "STUN"},
};

// Plain character arrays: usable before main and by callers without an instance.
constexpr const char* kStatusWords[] = {
    "CANCELLED", "TRYING", "TIMED OUT", "CLOSED", "OK", "ERROR", "FAILED",
};

constexpr const char* kColumnTitles[] = {"Connection Type", "Port Number", "Status"};

static_assert(sizeof(kColumnTitles) / sizeof(kColumnTitles[0]) == 3,
              "ColumnCount() must match the titles");

template <size_t N>
void Fill(const PortRow (&rows)[N], std::map<std::string, std::string>& descriptions,
          std::map<std::string, std::string>& portsByDescription) {
  // Later rows overwrite earlier ones in either map, so a description listed twice keeps only its
  // last port in the lists, and a port listed twice keeps its last description for lookups. No
  // lock is taken, since Fill runs only in the constructor, before the table can be shared.
  for (const PortRow& row : rows) {
    descriptions[row.port] = row.description;
    portsByDescription[row.description] = row.port;
  }
}

template <size_t N>
std::string Word(const char* const (&words)[N], int index) {
  // The cast comes after the sign check, so -1 never turns into a huge size_t; index 7 against the
  // seven status words fails the size test and gives an empty string.
  if (index < 0 || static_cast<size_t>(index) >= N) return std::string();
  return words[index];
}

}  // namespace

PortTable::PortTable() {
  Fill(kTcpRows, tcpDescriptions_, tcpPortsByDescription_);
  Fill(kTftpRows, tftpDescriptions_, tftpPortsByDescription_);
  Fill(kUdpRows, udpDescriptions_, udpPortsByDescription_);
}

// A copy takes all six maps, so its lists and lookups answer as the source's do.
PortTable::PortTable(const PortTable& other) {
  // Only the source is locked; the new object's lock is built fresh, and no other thread can reach
  // the new object yet.
  krlib::KrLockGuard guard(&other.lock_);
  tcpDescriptions_ = other.tcpDescriptions_;
  tftpDescriptions_ = other.tftpDescriptions_;
  udpDescriptions_ = other.udpDescriptions_;
  tcpPortsByDescription_ = other.tcpPortsByDescription_;
  udpPortsByDescription_ = other.udpPortsByDescription_;
  tftpPortsByDescription_ = other.tftpPortsByDescription_;
}

PortTable& PortTable::operator=(const PortTable& other) {
  if (this == &other) return *this;
  // Copy under the source's lock, then swap in under ours: never both at once,
  // so two tables assigned to each other cannot deadlock.
  PortTable copy(other);
  krlib::KrLockGuard guard(&lock_);
  // The swaps leave our old maps in copy. The guard, declared after copy, is released first, so
  // those old maps are freed outside our lock.
  tcpDescriptions_.swap(copy.tcpDescriptions_);
  tftpDescriptions_.swap(copy.tftpDescriptions_);
  udpDescriptions_.swap(copy.udpDescriptions_);
  tcpPortsByDescription_.swap(copy.tcpPortsByDescription_);
  udpPortsByDescription_.swap(copy.udpPortsByDescription_);
  tftpPortsByDescription_.swap(copy.tftpPortsByDescription_);
  return *this;
}

// Makes the instance exist from the point of the call, rather than from the first lookup.
void PortTable::Create() { Instance(); }

PortTable* PortTable::Instance() {
  // Lives until the process ends; tests may still be reading it during exit.
  static PortTable* const instance = new PortTable();
  return instance;
}

// Walks the description-keyed map, so the ports come out in byte-wise description order: "http"
// and "https", the only lowercase descriptions, follow every capitalised one.
std::vector<std::string> PortTable::PortsOf(const TextMap& portsByDescription) const {
  std::vector<std::string> ports;
  krlib::KrLockGuard guard(&lock_);
  ports.reserve(portsByDescription.size());
  for (const auto& entry : portsByDescription) ports.push_back(entry.second);
  return ports;
}

std::vector<std::string> PortTable::TcpPorts() const { return PortsOf(tcpPortsByDescription_); }

std::vector<std::string> PortTable::TftpPorts() const { return PortsOf(tftpPortsByDescription_); }

std::vector<std::string> PortTable::UdpPorts() const { return PortsOf(udpPortsByDescription_); }

// Counts the port-keyed map, so the count can differ from the length of TcpPorts, which has one
// entry per distinct description.
int PortTable::TcpPortCount() const {
  krlib::KrLockGuard guard(&lock_);
  return static_cast<int>(tcpDescriptions_.size());
}

// Returns a copy made under the lock, so the caller's string stays valid even if AddTcpPort
// changes the entry later.
std::string PortTable::Lookup(const TextMap& descriptions, const std::string& port,
                              const char* unknown) const {
  krlib::KrLockGuard guard(&lock_);
  const auto it = descriptions.find(port);
  return it == descriptions.end() ? std::string(unknown) : it->second;
}

std::string PortTable::TcpDescription(const std::string& port) const {
  return Lookup(tcpDescriptions_, port, "");
}

std::string PortTable::TftpDescription(const std::string& port) const {
  return Lookup(tftpDescriptions_, port, "");
}

std::string PortTable::UdpDescription(const std::string& port) const {
  return Lookup(udpDescriptions_, port, "??");
}

// Both maps change under one hold of the lock, so a reader never finds the port in one map and
// missing from the other.
void PortTable::AddTcpPort(const std::string& port, const std::string& description) {
  krlib::KrLockGuard guard(&lock_);
  tcpDescriptions_[port] = description;
  tcpPortsByDescription_[description] = port;
}

std::string PortTable::StatusText(const int& code) { return Word(kStatusWords, code); }

std::string PortTable::ColumnTitle(const int& index) { return Word(kColumnTitles, index); }
