// What the scenarios use from outside the receiver: child processes (snmptrap, snmptrapd)
// with their output in a file, UDP sockets on loopback, and the kernel's UDP table.
#pragma once

#include "support/logged_child_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace sentrel::e2e {

using ChildProcess = ::sentrel::testing::LoggedChildProcess;

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs net-snmp's snmptrap with an SNMPv1 trap (`arguments` after "-v 1") and waits for it.
inline void RunSnmptrap(const std::vector<std::string>& arguments, const std::string& outputPath) {
  std::vector<std::string> command{"snmptrap", "-m", "", "-v", "1"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  ChildProcess sender(command, outputPath);
  ASSERT_TRUE(sender.started());
  int status = -1;
  ASSERT_TRUE(sender.Wait(std::chrono::seconds(10), &status)) << "snmptrap hangs";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadText(outputPath);
}

// True once a UDP socket of this namespace is bound to `port` on any or the loopback
// address (read from the kernel's table, which leaves the port alone).
inline bool WaitForUdpPort(unsigned short port, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  char any[32];
  char loopback[32];
  std::snprintf(any, sizeof any, "00000000:%04X ", port);
  std::snprintf(loopback, sizeof loopback, "0100007F:%04X ", port);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::ifstream table("/proc/net/udp");
    std::string line;
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local;
      fields >> slot >> local;
      local += ' ';
      if (local == any || local == loopback) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A UDP socket on IPv4, closed when it goes.
class UdpSocket {
 public:
  UdpSocket() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {}
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  ~UdpSocket() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool Bind(unsigned short port) {
    const sockaddr_in address = Address(INADDR_ANY, port);
    return ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  bool SendToLoopback(unsigned short port, const std::string& bytes) const {
    const sockaddr_in address = Address(INADDR_LOOPBACK, port);
    return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&address),
                    sizeof address) == static_cast<ssize_t>(bytes.size());
  }
  // One datagram, waiting at most `limit`; false when none came.
  bool Receive(std::string* bytes, std::chrono::milliseconds limit) {
    timeval timeout{static_cast<time_t>(limit.count() / 1000),
                    static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char buffer[65536];
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    if (got < 0) return false;
    bytes->assign(buffer, static_cast<std::size_t>(got));
    return true;
  }

 private:
  static sockaddr_in Address(in_addr_t host, unsigned short port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(host);
    return address;
  }

  int fd_;
};

}  // namespace sentrel::e2e
