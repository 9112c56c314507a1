/*
 * Starts real servers as child processes for the end-to-end tests and tells when one cannot run on
 * this machine. Start asks the subclass for a command line, spawns it with its output sent to a
 * log in the peer's scratch directory, and waits for it to bind the UDP port; on failure the log
 * text is added to the error. The coturn command line keeps its database and pid file in that
 * directory, and the kamailio one first writes a config file there that loads the sl module from
 * the installed module directory.
 */
#include "RealPeers.h"

#include <glob.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "framework/unittest/PeerProcess.h"

namespace e2etest {

namespace {

// A file that cannot be opened yields an empty string, so a missing log adds nothing to an error.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// Where the kamailio package keeps its modules (the directory names the
// architecture); empty when there is no such directory.
std::string KamailioModules() {
  glob_t found{};
  std::string dir;
  // Only the first match is used; stripping "sl.so" leaves the directory with its trailing slash,
  // e.g. "/usr/lib/<arch>/kamailio/modules/".
  if (glob("/usr/lib/*/kamailio/modules/sl.so", 0, nullptr, &found) == 0 && found.gl_pathc > 0) {
    dir = found.gl_pathv[0];
    dir.resize(dir.size() - std::string("sl.so").size());
  }
  globfree(&found);
  return dir;
}

}  // namespace

RealPeer::~RealPeer() { Stop(); }

bool RealPeer::Start(const std::string& address, uint16_t port) {
  // Checked first because Command writes into the scratch directory.
  if (dir_.Path().empty()) {
    error_ = "no scratch directory";
    return false;
  }
  const std::vector<std::string> argv = Command(address, port);
  // Command has already set error_ when it returns nothing.
  if (argv.empty()) return false;
  const std::string log = dir_.File("server.log");
  pid_ = peers::Spawn(argv, log);
  if (pid_ < 0) {
    error_ = argv[0] + " did not start";
    return false;
  }
  // Waits up to 10000 ms for the process to bind the port; on failure it is stopped before the
  // error is built so no stray server is left.
  if (peers::WaitUntilUdpBound(pid_, address, port, 10000)) return true;
  Stop();
  error_ = argv[0] + " did not come up on " + address + ":" + std::to_string(port) + ":\n" +
           ReadText(log);
  return false;
}

void RealPeer::Stop() { peers::Stop(pid_); }

std::string Coturn::Missing() {
  if (access(kServer, X_OK) != 0) return "coturn is not installed (no /usr/bin/turnserver)";
  return "";
}

std::vector<std::string> Coturn::Command(const std::string& address, uint16_t port) {
  // STUN only, on UDP only; its database and log stay in the scratch directory.
  return {kServer,      "--listening-ip",  address,
          "--listening-port", std::to_string(port), "--stun-only",
          "--no-tcp",   "--no-tls",        "--no-dtls",
          "--no-cli",   "--no-software-attribute", "--userdb",
          dir_.File("turndb"), "--pidfile", dir_.File("turnserver.pid"),
          "--log-file", "stdout", "--simple-log"};
}

std::string Kamailio::Missing() {
  if (access(kServer, X_OK) != 0) return "kamailio is not installed (no /usr/sbin/kamailio)";
  // The generated config's mpath comes from this same lookup, so without the module kamailio could
  // not load sl.so.
  if (KamailioModules().empty()) return "kamailio's modules are missing (sl.so)";
  return "";
}

std::vector<std::string> Kamailio::Command(const std::string& address, uint16_t port) {
  const std::string config = dir_.File("kamailio.cfg");
  std::FILE* f = std::fopen(config.c_str(), "w");
  if (f == nullptr) {
    error_ = "cannot write " + config;
    return {};
  }
  // One process, UDP only, every REGISTER answered 200 OK.
  std::fprintf(f,
               "#!KAMAILIO\n"
               "debug=1\n"
               "log_stderror=yes\n"
               "fork=no\n"
               "disable_tcp=yes\n"
               "listen=udp:%s:%u\n"
               "mpath=\"%s\"\n"
               "loadmodule \"sl.so\"\n"
               "request_route {\n"
               "  if (method == \"REGISTER\") {\n"
               "    sl_send_reply(\"200\", \"OK\");\n"
               "    exit;\n"
               "  }\n"
               "  sl_send_reply(\"405\", \"Method Not Allowed\");\n"
               "}\n",
               address.c_str(), static_cast<unsigned>(port), KamailioModules().c_str());
  // Closed before the command is returned so the whole config is on disk before kamailio reads it.
  std::fclose(f);
  // The pid file goes to the scratch directory and the working directory is set to it, so kamailio
  // keeps its files there.
  return {kServer, "-f", config, "-E", "-w", dir_.Path(), "-P", dir_.File("kamailio.pid")};
}

}  // namespace e2etest
