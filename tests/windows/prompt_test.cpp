// Message boxes in the Wine stage's prefix, which has no display (Wine's null driver): with
// no responder installed a box is answered at once with its default button and its caption
// and text are written to standard error, as on POSIX; an installed responder still answers.
#include "platform/prompt.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <string>

namespace {

// What the calls write to standard error, read back from a file it is pointed at.
class CapturedStandardError {
 public:
  CapturedStandardError() {
    std::fflush(stderr);
    saved_ = _dup(_fileno(stderr));
    path_ = std::tmpnam(nullptr);
    std::FILE* file = std::fopen(path_.c_str(), "wb");
    _dup2(_fileno(file), _fileno(stderr));
    std::fclose(file);
  }
  CapturedStandardError(const CapturedStandardError&) = delete;
  CapturedStandardError& operator=(const CapturedStandardError&) = delete;
  ~CapturedStandardError() {
    Restore();
    std::remove(path_.c_str());
  }
  std::string Text() {
    Restore();
    std::string text;
    if (std::FILE* file = std::fopen(path_.c_str(), "rb")) {
      char buffer[512];
      size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
      std::fclose(file);
    }
    return text;
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    _dup2(saved_, _fileno(stderr));
    _close(saved_);
    saved_ = -1;
  }
  int saved_ = -1;
  std::string path_;
};

TEST(PromptWithoutDisplay, AnswersWithTheDefaultButtonAndWritesTheBox) {
  sentrel::platform::SetPromptResponder({});
  CapturedStandardError captured;
  EXPECT_EQ(sentrel::platform::ShowMessageBox("Couldn't open service", "QRXSentrelManager", MB_OK), IDOK);
  EXPECT_EQ(sentrel::platform::ShowMessageBox("Install?", "Java", MB_OKCANCEL | MB_DEFBUTTON2), IDCANCEL);
  EXPECT_EQ(captured.Text(), "QRXSentrelManager: Couldn't open service\nJava: Install?\n");
}

TEST(PromptWithoutDisplay, AnInstalledResponderAnswers) {
  std::string seen;
  sentrel::platform::SetPromptResponder([&](const char* text, const char* caption, UINT) {
    seen = std::string(caption) + ": " + text;
    return IDRETRY;
  });
  EXPECT_EQ(sentrel::platform::ShowMessageBox("t", "c", MB_RETRYCANCEL), IDRETRY);
  sentrel::platform::SetPromptResponder({});
  EXPECT_EQ(seen, "c: t");
}

}  // namespace
