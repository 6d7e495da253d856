// What the Windows test programs take of the POSIX build's tests/registration/run_program.h
// (which starts POSIX processes): reading a whole file. It replaces that header on their
// include path.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace sentrel::testing {

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace sentrel::testing
