#include "FakeTftpServerFixture.h"

#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include <gtest/gtest.h>

namespace {

uint16_t Get16(const Bytes& p, size_t at) {
  return static_cast<uint16_t>((p[at] << 8) | p[at + 1]);
}

void Put16(Bytes* p, uint16_t v) {
  p->push_back(static_cast<uint8_t>(v >> 8));
  p->push_back(static_cast<uint8_t>(v & 0xFF));
}

bool IsAck(const Bytes& p, uint16_t block) {
  return p.size() == 4 && Get16(p, 0) == 4 && Get16(p, 2) == block;
}

// Serve's wait for an ACK before it sends the block again. Tests that lose
// a packet on purpose give the client a far shorter wait, so that the
// client's retry, which they check, comes first.
constexpr int kServeResendMs = 2000;
// Sends of one block before Serve gives up: three resends ride out a lost
// packet or a stall of a few seconds, and a client that is gone costs the
// test no more than 8 s.
constexpr int kServeAttempts = 4;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

FakeTftpServer::FakeTftpServer(const std::string& ip, Script script)
    : ip_(ip), script_(std::move(script)) {
  if (pipe(stopPipe_) != 0) ADD_FAILURE() << "pipe: " << std::strerror(errno);
  const int sock = Bind(ip_);
  if (sock < 0) return;
  port_ = sockets_[sock].port;
  thread_ = std::thread([this] { Run(); });
}

FakeTftpServer::~FakeTftpServer() {
  Stop();
  for (const Socket& s : sockets_) close(s.fd);
  for (int fd : stopPipe_) {
    if (fd >= 0) close(fd);
  }
}

std::string FakeTftpServer::Endpoint() const {
  const std::string host = ip_.find(':') != std::string::npos ? "[" + ip_ + "]" : ip_;
  return host + ":" + std::to_string(port_);
}

void FakeTftpServer::Stop() {
  if (!thread_.joinable()) return;
  stopping_.store(true);
  const char wake = 1;
  if (write(stopPipe_[1], &wake, 1) != 1) ADD_FAILURE() << "stop pipe";
  thread_.join();
}

std::vector<std::string> FakeTftpServer::Seen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return seen_;
}

int FakeTftpServer::Bind(const std::string& ip) {
  sockaddr_storage addr{};
  socklen_t length = 0;
  int family = AF_INET;
  if (ip.find(':') != std::string::npos) {
    family = AF_INET6;
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&addr);
    a6->sin6_family = AF_INET6;
    inet_pton(AF_INET6, ip.c_str(), &a6->sin6_addr);
    length = sizeof(sockaddr_in6);
  } else {
    auto* a4 = reinterpret_cast<sockaddr_in*>(&addr);
    a4->sin_family = AF_INET;
    inet_pton(AF_INET, ip.c_str(), &a4->sin_addr);
    length = sizeof(sockaddr_in);
  }
  const int fd = socket(family, SOCK_DGRAM, 0);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), length) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    ADD_FAILURE() << "fake TFTP server cannot bind " << ip << ": " << std::strerror(errno);
    if (fd >= 0) close(fd);
    return -1;
  }
  const uint16_t port = family == AF_INET6
                            ? ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port)
                            : ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  sockets_.push_back({fd, port});
  return static_cast<int>(sockets_.size()) - 1;
}

int FakeTftpServer::OpenSocket(const std::string& ip) { return Bind(ip.empty() ? ip_ : ip); }

void FakeTftpServer::Run() {
  if (script_) script_(*this);
  // Keep recording what the client sends until the test is done with it.
  Bytes packet;
  while (ReceiveAny(&packet, 1000) >= 0 || !stopping_.load()) {
  }
}

void FakeTftpServer::Record(int sock, const Bytes& packet) {
  std::lock_guard<std::mutex> lock(mutex_);
  seen_.push_back("#" + std::to_string(sock) + " " + Describe(packet));
}

int FakeTftpServer::ReceiveAny(Bytes* packet, int timeoutMs) {
  std::vector<pollfd> fds;
  for (const Socket& s : sockets_) fds.push_back({s.fd, POLLIN, 0});
  fds.push_back({stopPipe_[0], POLLIN, 0});
  // Sockets before the stop pipe: what arrived before Stop is still recorded.
  if (poll(fds.data(), fds.size(), stopping_.load() ? 0 : timeoutMs) <= 0) return -1;
  for (size_t i = 0; i + 1 < fds.size(); ++i) {
    if ((fds[i].revents & POLLIN) == 0) continue;
    uint8_t buf[65536];
    sockaddr_storage from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n = recvfrom(fds[i].fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from),
                               &fromLength);
    if (n < 0) continue;
    packet->assign(buf, buf + n);
    if (i == kRequestSocket && !haveClient_) {
      client_ = from;
      clientLength_ = fromLength;
      haveClient_ = true;
    }
    Record(static_cast<int>(i), *packet);
    return static_cast<int>(i);
  }
  return -1;
}

bool FakeTftpServer::Next(int sock, Bytes* packet, int timeoutMs) {
  const int64_t deadline = NowMs() + timeoutMs;
  for (;;) {
    const int64_t left = deadline - NowMs();
    if (left <= 0) return false;
    const int got = ReceiveAny(packet, static_cast<int>(left));
    if (got == sock) return true;
    if (got < 0 && stopping_.load()) return false;
  }
}

bool FakeTftpServer::ExpectAck(int sock, uint16_t block, int timeoutMs) {
  Bytes packet;
  return Next(sock, &packet, timeoutMs) && IsAck(packet, block);
}

void FakeTftpServer::Send(int sock, const Bytes& packet) {
  if (!haveClient_) {
    ADD_FAILURE() << "script sends before any request arrived";
    return;
  }
  sendto(sockets_[sock].fd, packet.data(), packet.size(), 0,
         reinterpret_cast<const sockaddr*>(&client_), clientLength_);
}

bool FakeTftpServer::Serve(int sock, size_t size, int blockSize, bool firstBlockSent) {
  const size_t bs = static_cast<size_t>(blockSize);
  const uint32_t blocks = static_cast<uint32_t>(size / bs + 1);  // a short (maybe empty) block ends it
  int spareAcks = 0;  // repeated ACKs of the block before that our own resends explain
  for (uint32_t seq = 1; seq <= blocks; ++seq) {
    const size_t payload = seq < blocks ? bs : size % bs;
    const Bytes packet = Data(seq, payload, blockSize);
    const uint16_t before = static_cast<uint16_t>(seq - 1);
    bool acked = false;
    int copies = 0;
    for (int attempt = 0; attempt < kServeAttempts && !acked; ++attempt) {
      if (attempt > 0) ++resent_;
      if (attempt > 0 || seq > 1 || !firstBlockSent) Send(sock, packet);
      ++copies;
      const int64_t deadline = NowMs() + kServeResendMs;
      Bytes answer;
      bool answered = false;
      while (!answered && Next(sock, &answer, static_cast<int>(deadline - NowMs()))) {
        // Each copy of the block before draws an ACK of its own; those past
        // the first are answered already, and resending for them would
        // double every packet from then on.
        answered = !IsAck(answer, before) || spareAcks == 0;
        if (!answered) --spareAcks;
      }
      if (!answered) continue;
      if (answer.size() >= 2 && Get16(answer, 0) == 5) return false;  // the client gave up
      acked = IsAck(answer, static_cast<uint16_t>(seq));
    }
    if (!acked) return false;
    spareAcks = copies - 1;
  }
  return true;
}

uint8_t FakeTftpServer::FileByte(size_t offset) {
  return static_cast<uint8_t>((offset * 131 + offset / 251) & 0xFF);
}

Bytes FakeTftpServer::Data(uint32_t seq, size_t payload, int blockSize) {
  Bytes p;
  Put16(&p, 3);
  Put16(&p, static_cast<uint16_t>(seq));
  const size_t base = static_cast<size_t>(seq - 1) * static_cast<size_t>(blockSize);
  for (size_t i = 0; i < payload; ++i) p.push_back(FileByte(base + i));
  return p;
}

Bytes FakeTftpServer::Oack(const std::vector<std::string>& strings) {
  Bytes p;
  Put16(&p, 6);
  for (const std::string& s : strings) {
    p.insert(p.end(), s.begin(), s.end());
    p.push_back(0);
  }
  return p;
}

Bytes FakeTftpServer::Error(uint16_t code, const std::string& text) {
  Bytes p;
  Put16(&p, 5);
  Put16(&p, code);
  p.insert(p.end(), text.begin(), text.end());
  p.push_back(0);
  return p;
}

std::string FakeTftpServer::Describe(const Bytes& p) {
  if (p.size() < 2) return "raw(" + std::to_string(p.size()) + ")";
  const uint16_t op = Get16(p, 0);
  // The strings of a request or OACK, joined by blanks; an unterminated
  // tail shows as "<cut>".
  auto strings = [&p]() {
    std::string out;
    size_t start = 2;
    while (start < p.size()) {
      size_t end = start;
      while (end < p.size() && p[end] != 0) ++end;
      out += " " + std::string(p.begin() + start, p.begin() + end);
      if (end == p.size()) out += "<cut>";
      start = end + 1;
    }
    return out;
  };
  switch (op) {
    case 1:
      return "RRQ(" + std::to_string(p.size()) + ")" + strings();
    case 3:
      if (p.size() < 4) break;
      return "DATA " + std::to_string(Get16(p, 2)) + " (" + std::to_string(p.size() - 4) + ")";
    case 4:
      if (p.size() != 4) break;
      return "ACK " + std::to_string(Get16(p, 2));
    case 5: {
      if (p.size() < 5 || p.back() != 0) break;
      return "ERROR " + std::to_string(Get16(p, 2)) + " " +
             std::string(p.begin() + 4, p.end() - 1);
    }
    case 6:
      return "OACK" + strings();
    default:
      break;
  }
  return "raw(" + std::to_string(p.size()) + ")";
}
