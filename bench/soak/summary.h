// Summary: the figures and check results of a soak run, printed as one block at the end
// and written to a file for the README.
#pragma once

#include <string>
#include <vector>

namespace sentrel::soak {

class Summary {
 public:
  // A figure: "name: value" in the block.
  void Figure(const std::string& name, const std::string& value);
  // A check: "PASS name" or "FAIL name (detail)"; a failed check fails the run.
  void Check(const std::string& name, bool passed, const std::string& detail = {});
  bool passed() const { return failures_ == 0; }
  int failures() const { return failures_; }

  std::string Text() const;
  // Prints the block and writes it to path (nothing written when path is empty).
  void Report(const std::string& path) const;

 private:
  std::vector<std::string> lines_;
  int failures_ = 0;
};

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace sentrel::soak
