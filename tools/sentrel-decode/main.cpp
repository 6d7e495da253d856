// sentrel-decode: runs one trap datagram through the trap parser and the PET decoder.
#include "components/codec/snmp_trap.h"
#include "tools/sentrel-decode/decode_report.h"
#include "tools/sentrel-decode/hex_input.h"
#include "tools/sentrel-decode/report_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char* kUsage =
    "usage: sentrel-decode [--json] FILE\n"
    "       sentrel-decode [--json] -            (datagram bytes on standard input)\n"
    "       sentrel-decode [--json] --hex \"30 82 ...\"\n";

int Usage(const char* problem) {
  if (problem) std::fprintf(stderr, "sentrel-decode: %s\n", problem);
  std::fputs(kUsage, stderr);
  return 2;
}

// Reads at most one byte beyond the largest datagram the parser accepts, so an
// oversized input is still reported by the parser rather than read whole.
std::optional<std::vector<uint8_t>> ReadAll(std::istream& in) {
  std::vector<uint8_t> bytes;
  char buffer[4096];
  while (bytes.size() <= kMaxTrapDatagram && in.read(buffer, sizeof buffer), in.gcount() > 0) {
    bytes.insert(bytes.end(), buffer, buffer + in.gcount());
  }
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  bool json = false;
  std::optional<std::string> hex;
  std::optional<std::string> file;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--json") {
      json = true;
    } else if (arg == "--hex") {
      if (++i == argc) return Usage("--hex needs the bytes");
      hex = argv[i];
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (!file && !hex && (arg == "-" || arg.rfind("-", 0) != 0)) {
      file = arg;
    } else {
      return Usage(("unexpected argument " + arg).c_str());
    }
  }
  if (!file == !hex) return Usage(nullptr);

  std::vector<uint8_t> datagram;
  if (hex) {
    auto bytes = ParseHexBytes(*hex);
    if (!bytes) return Usage("--hex wants pairs of hex digits");
    datagram = std::move(*bytes);
  } else if (*file == "-") {
    auto bytes = ReadAll(std::cin);
    if (!bytes) return Usage("cannot read standard input");
    datagram = std::move(*bytes);
  } else {
    std::ifstream in(*file, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "sentrel-decode: cannot open %s: %s\n", file->c_str(), std::strerror(errno));
      return 2;
    }
    auto bytes = ReadAll(in);
    if (!bytes) return Usage("cannot read the file");
    datagram = std::move(*bytes);
  }

  const DecodeReport report = BuildDecodeReport(datagram);
  std::fputs((json ? FormatReportJson(report) : FormatReportText(report)).c_str(), stdout);
  return report.ok ? 0 : 1;
}
