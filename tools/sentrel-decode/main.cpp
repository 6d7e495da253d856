// sentrel-decode: runs trap datagrams through the trap parser and the PET decoder, one
// report per input.
#include "components/codec/snmp_trap.h"
#include "tools/sentrel-decode/decode_report.h"
#include "tools/sentrel-decode/hex_input.h"
#include "tools/sentrel-decode/report_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// Collects either one hex text or a list of inputs, and sends each datagram through
// BuildDecodeReport and a text or JSON formatter to stdout. An unreadable file does not stop the
// ones after it. The exit status is the worst result seen, which works because the codes rise with
// severity: 2 for unreadable input outranks 1 for a failed decode.
constexpr int kExitDecodeFailed = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "usage: sentrel-decode [--json] FILE...\n"
    "       sentrel-decode [--json] -            (datagram bytes on standard input)\n"
    "       sentrel-decode [--json] --hex \"30 82 ...\"\n"
    "Each FILE (or -) holds one datagram; at most the largest datagram the parser accepts\n"
    "(65535 bytes) is read, and a longer input is reported as oversized. With several inputs\n"
    "each report starts with \"==> FILE <==\" (with --json each object names its file).\n"
    "Exit status: 0 every input decoded, 1 one failed to parse or decode, 2 bad arguments or\n"
    "an input that could not be read.\n";

// With a null problem only the usage text is printed.
int Usage(const char* problem) {
  if (problem) std::fprintf(stderr, "sentrel-decode: %s\n", problem);
  std::fputs(kUsage, stderr);
  return kExitUsage;
}

// Reads at most one byte beyond the largest datagram the parser accepts, so an oversized
// input is still reported by the parser rather than read whole. nullopt with errno set
// when the descriptor cannot be read.
std::optional<std::vector<uint8_t>> ReadDatagram(int fd) {
  // The extra byte makes an oversized input longer than the limit; without it, such an input would
  // be cut to a length the parser accepts.
  std::vector<uint8_t> bytes(kMaxTrapDatagram + 1);
  size_t filled = 0;
  while (filled < bytes.size()) {
    // A pipe may deliver fewer bytes than asked for, so reading goes on until the end of the input
    // or a full buffer.
    const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    // A signal interrupted the read before any data arrived, so it is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  bytes.resize(filled);
  return bytes;
}

// The datagram in the file ("-": standard input); nullopt after saying why it cannot be read.
std::optional<std::vector<uint8_t>> ReadInput(const std::string& name) {
  const bool standardInput = name == "-";
  const int fd = standardInput ? 0 : ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "sentrel-decode: cannot read %s: %s\n", name.c_str(), std::strerror(errno));
    return std::nullopt;
  }
  auto bytes = ReadDatagram(fd);
  // Saved before close, which may overwrite errno. It has a meaning only when ReadDatagram gave
  // nullopt.
  const int error = errno;
  // Standard input was not opened here, so it is left open.
  if (!standardInput) ::close(fd);
  if (!bytes) {
    std::fprintf(stderr, "sentrel-decode: cannot read %s: %s\n", standardInput ? "standard input" : name.c_str(),
                 std::strerror(error));
  }
  return bytes;
}

// Returns the name with its quotes: a"b becomes "a\"b". Control characters below 0x20 are dropped,
// since JSON does not allow them raw in a string.
std::string JsonName(const std::string& name) {
  std::string text = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') text += '\\';
    if (static_cast<unsigned char>(c) >= 0x20) text += c;
  }
  return text + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  bool json = false;
  // Optional rather than a plain string, so an empty argument to --hex still counts as given.
  std::optional<std::string> hex;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--json") {
      json = true;
    } else if (arg == "--hex") {
      if (++i == argc) return Usage("--hex needs the bytes");
      hex = argv[i];
    } else if (arg == "-h" || arg == "--help") {
      // Acts as soon as it is met, so the arguments after it are not checked.
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "-" || arg.rfind("-", 0) != 0) {
      // A lone "-" means standard input and is kept as a name; anything longer that starts with a
      // dash and is not a known option is an error.
      files.push_back(arg);
    } else {
      return Usage(("unexpected argument " + arg).c_str());
    }
  }
  // Exactly one kind of input must be given. The two sides are equal when both are present or both
  // are absent, and in the second case the usage text is printed without a problem line.
  if (files.empty() == !hex) return Usage(hex ? "--hex takes no files besides" : nullptr);
  // The first read would consume the stream and leave nothing for a second.
  if (std::count(files.begin(), files.end(), "-") > 1) return Usage("standard input can be read only once");

  if (hex) {
    auto bytes = ParseHexBytes(*hex);
    if (!bytes) return Usage("--hex wants pairs of hex digits");
    const DecodeReport report = BuildDecodeReport(*bytes);
    std::fputs((json ? FormatReportJson(report) : FormatReportText(report)).c_str(), stdout);
    return report.ok ? 0 : kExitDecodeFailed;
  }

  int status = 0;
  const bool several = files.size() > 1;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& name = files[i];
    auto bytes = ReadInput(name);
    if (!bytes) {
      // A plain assignment is enough, as no higher status exists.
      status = kExitUsage;
      continue;
    }
    const DecodeReport report = BuildDecodeReport(*bytes);
    std::string text = json ? FormatReportJson(report) : FormatReportText(report);
    if (several && json) {
      // Position 1 is just behind the opening brace, so the file name becomes the first member.
      // This relies on FormatReportJson starting with "{" and having at least one member to follow
      // the comma.
      text.insert(1, "\"file\":" + JsonName(name) + ",");
    } else if (several) {
      // The leading newline puts a blank line between reports.
      text = (i == 0 ? "" : "\n") + std::string("==> ") + name + " <==\n" + text;
    }
    std::fputs(text.c_str(), stdout);
    // max keeps an earlier 2 from being lowered to 1.
    if (!report.ok) status = std::max(status, kExitDecodeFailed);
  }
  // Reports that could not be written out give 2, whatever the decoding results were.
  return std::fflush(stdout) == 0 ? status : kExitUsage;
}
