#pragma once
// A scripted TFTP server on loopback for client tests.
//
// The server binds a request socket on an ephemeral port and runs a script
// on a thread of its own. The script waits for packets and answers from any
// of its sockets (a fresh one per transfer, as real servers do, or a
// "stranger" on another port or address). Every packet any of its sockets
// receives, during the script and after it until Stop, is kept as a short
// text ("#1 ACK 3") in arrival order. Plain POSIX sockets only, so the
// fixture checks the client through the wire and nothing else.

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using Bytes = std::vector<uint8_t>;

class FakeTftpServer {
 public:
  using Script = std::function<void(FakeTftpServer&)>;
  static constexpr int kRequestSocket = 0;

  // Binds the request socket on `ip` ("127.0.0.1", "::1", ...) and starts the
  // script. A server that cannot bind fails the running test.
  FakeTftpServer(const std::string& ip, Script script);
  ~FakeTftpServer();
  FakeTftpServer(const FakeTftpServer&) = delete;
  FakeTftpServer& operator=(const FakeTftpServer&) = delete;

  uint16_t Port() const { return port_; }
  // "127.0.0.1:port" or "[::1]:port": a host-list entry for the client.
  std::string Endpoint() const;
  // Ends recording and joins the thread; call once the client has returned.
  void Stop();
  // Every packet received so far, "#<socket> <description>".
  std::vector<std::string> Seen() const;
  // True once Stop has begun: a script that goes on by itself ends then.
  bool Stopping() const { return stopping_.load(); }
  // How many blocks Serve has sent again so far: each one may draw one
  // more ACK of that block from the client.
  int Resent() const { return resent_.load(); }

  // ---- for scripts, on the server thread ----
  // A new socket on `ip` (the server's own address when empty), ephemeral port.
  int OpenSocket(const std::string& ip = "");
  // The next packet arriving on `sock` within `timeoutMs`; packets on other
  // sockets are recorded meanwhile. False on time-out or Stop.
  bool Next(int sock, Bytes* packet, int timeoutMs = 3000);
  // Like Next, and also false when the packet is not an ACK of `block`.
  bool ExpectAck(int sock, uint16_t block, int timeoutMs = 3000);
  // Sends from `sock` to the client (the sender of the first request).
  void Send(int sock, const Bytes& packet);
  // The client's address and port, once a request arrived; `*length` 0 before.
  const sockaddr_storage& Client(socklen_t* length) const {
    *length = haveClient_ ? clientLength_ : 0;
    return client_;
  }
  // Lock-step transfer of `size` bytes in blocks of `blockSize` from `sock`,
  // starting at block 1 (which the caller may have sent already when
  // `firstBlockSent`). Resends a block up to 3 times when its ACK does not
  // come, or at once for any other answer, except a repeated ACK of the
  // block before that a resend of that block explains: it is passed over.
  // False when the client stopped answering.
  bool Serve(int sock, size_t size, int blockSize, bool firstBlockSent = false);

  // ---- packet makers and reader ----
  // Content byte of the served file at `offset`.
  static uint8_t FileByte(size_t offset);
  // DATA with 32-bit sequence number `seq` (sent as its low 16 bits) and the
  // file bytes of that block.
  static Bytes Data(uint32_t seq, size_t payload, int blockSize);
  static Bytes Oack(const std::vector<std::string>& strings);
  static Bytes Error(uint16_t code, const std::string& text);
  // "RRQ(33) devfw9x.bin octet blksize 1024", "ACK 3", "ERROR 6 File ...",
  // "DATA 2 (512)", or "raw(n)" for anything shorter than an opcode.
  static std::string Describe(const Bytes& packet);

 private:
  struct Socket {
    int fd;
    uint16_t port;
  };

  void Run();
  int Bind(const std::string& ip);
  void Record(int sock, const Bytes& packet);
  // Waits for any socket; -1 on time-out or Stop.
  int ReceiveAny(Bytes* packet, int timeoutMs);

  std::string ip_;
  Script script_;
  std::vector<Socket> sockets_;  // grows on the server thread only; read after join
  uint16_t port_ = 0;
  int stopPipe_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::atomic<int> resent_{0};
  sockaddr_storage client_{};
  socklen_t clientLength_ = 0;
  bool haveClient_ = false;
  mutable std::mutex mutex_;
  std::vector<std::string> seen_;  // guarded by mutex_
  std::thread thread_;
};
