// The summary block.
#include "summary.h"

#include <cstdarg>
#include <cstdio>
#include <fstream>

namespace sentrel::soak {

// Keeps the line for the final block and also prints it at once. The flush shows progress during a
// long run even when stdout is a pipe or file.
void Summary::Figure(const std::string& name, const std::string& value) {
  lines_.push_back("  " + name + ": " + value);
  std::printf("soak: %s: %s\n", name.c_str(), value.c_str());
  std::fflush(stdout);
}

void Summary::Check(const std::string& name, bool passed, const std::string& detail) {
  std::string line = std::string(passed ? "  PASS " : "  FAIL ") + name;
  if (!detail.empty()) line += " (" + detail + ")";
  // This count alone decides passed() and the result line; figures do not affect it.
  if (!passed) ++failures_;
  lines_.push_back(line);
  // Skips one of the two leading spaces: "  FAIL x (3 of 4)" is printed as "soak: FAIL x (3 of
  // 4)".
  std::printf("soak:%s\n", line.c_str() + 1);
  std::fflush(stdout);
}

std::string Summary::Text() const {
  std::string text = "== soak summary ==\n";
  for (const std::string& line : lines_) text += line + "\n";
  text += failures_ == 0 ? "result: all checks passed\n" : "result: " + std::to_string(failures_) + " checks FAILED\n";
  return text;
}

void Summary::Report(const std::string& path) const {
  const std::string text = Text();
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
  // Opening the stream replaces an earlier summary at path.
  if (!path.empty()) std::ofstream(path) << text;
}

// Text beyond 511 characters is cut off, as the buffer also holds the final null.
std::string Format(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

}  // namespace sentrel::soak
