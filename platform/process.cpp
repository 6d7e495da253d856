// The Windows command-line rules, shared by both backends: splitting a line into words and
// quoting words into a line.
#include "platform/process.h"

namespace sentrel::platform {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> words;
  size_t pos = 0;
  while (pos < line.size() && IsBlank(line[pos])) ++pos;
  if (pos == line.size()) return words;

  // The program word: no escapes at all.
  std::string program;
  if (line[pos] == '"') {
    const size_t close = line.find('"', pos + 1);
    const size_t end = close == std::string_view::npos ? line.size() : close;
    program.assign(line.substr(pos + 1, end - pos - 1));
    pos = close == std::string_view::npos ? line.size() : close + 1;
  }
  while (pos < line.size() && !IsBlank(line[pos])) program += line[pos++];
  words.push_back(std::move(program));

  for (;;) {
    while (pos < line.size() && IsBlank(line[pos])) ++pos;
    if (pos == line.size()) break;
    std::string word;
    bool quoted = false;
    while (pos < line.size() && (quoted || !IsBlank(line[pos]))) {
      const char c = line[pos];
      if (c == '\\') {
        size_t backslashes = 0;
        while (pos < line.size() && line[pos] == '\\') {
          ++backslashes;
          ++pos;
        }
        if (pos < line.size() && line[pos] == '"') {
          word.append(backslashes / 2, '\\');
          if (backslashes % 2 == 1) {
            word += '"';
            ++pos;
          }
        } else {
          word.append(backslashes, '\\');
        }
      } else if (c == '"') {
        if (quoted && pos + 1 < line.size() && line[pos + 1] == '"') {
          word += '"';
          pos += 2;
        } else {
          quoted = !quoted;
          ++pos;
        }
      } else {
        word += c;
        ++pos;
      }
    }
    words.push_back(std::move(word));
  }
  return words;
}

std::string JoinCommandLine(const std::vector<std::string>& words) {
  std::string line;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (i > 0) line += ' ';
    const bool plain = !word.empty() && word.find_first_of(" \t\n\v\"") == std::string::npos;
    if (plain) {
      line += word;
      continue;
    }
    if (i == 0) {
      line += '"';
      line += word;
      line += '"';
      continue;
    }
    line += '"';
    size_t backslashes = 0;
    for (char c : word) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      // Backslashes before a quote are doubled, and the quote itself escaped.
      line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
      backslashes = 0;
      line += c;
    }
    // Backslashes before the closing quote are doubled so that it stays a delimiter.
    line.append(backslashes * 2, '\\');
    line += '"';
  }
  return line;
}

}  // namespace sentrel::platform
