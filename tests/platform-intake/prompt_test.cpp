// Message boxes on a host without a desktop: default answers and the responder hook.
#include <gtest/gtest.h>

#include <string>

#include "platform/prompt.h"

namespace {

// Checks how MessageBoxA gets its answer when nobody can click a button. A responder installed
// through SetPromptResponder decides; without one, the default button given by the flags is the
// answer, and caption and text go to standard error. The responder outlives the call that set it,
// so tests install an empty one to return to the default behaviour.
TEST(Prompt, DefaultAnswerIsTheDefaultButton) {
  struct Row {
    UINT type;
    int answer;
  } rows[] = {
      {MB_OK, IDOK},
      {MB_OK | MB_SERVICE_NOTIFICATION, IDOK},
      {MB_OKCANCEL, IDOK},
      {MB_OKCANCEL | MB_ICONQUESTION, IDOK},
      {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
      {MB_YESNO, IDYES},
      {MB_YESNO | MB_DEFBUTTON2, IDNO},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
      {MB_RETRYCANCEL, IDRETRY},
      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, IDIGNORE},
      {MB_ICONERROR, IDOK},
  };
  // MB_DEFBUTTON2 picks the second button: Cancel for MB_OKCANCEL, No for MB_YESNO. Icon and
  // service flags leave the answer unchanged.
  for (const Row& row : rows) EXPECT_EQ(sentrel::platform::DefaultPromptAnswer(row.type), row.answer) << row.type;
}

TEST(Prompt, WithoutResponderTheBoxIsAnsweredAtOnceAndWrittenToStandardError) {
  sentrel::platform::SetPromptResponder({});
  ::testing::internal::CaptureStderr();
  int answer = MessageBoxA(nullptr, "Install the JRE?", "QRX Sentrel Manager", MB_OKCANCEL | MB_DEFBUTTON2);
  std::string written = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer, IDCANCEL);
  EXPECT_EQ(written, "QRX Sentrel Manager: Install the JRE?\n");
}

TEST(Prompt, ResponderSeesTextCaptionAndFlagsAndChoosesTheAnswer) {
  std::string text, caption;
  UINT type = 0;
  int calls = 0;
  // The lambda refers to locals of this test, so it has to be removed before they go out of scope.
  sentrel::platform::SetPromptResponder([&](const char* t, const char* c, UINT f) {
    text = t;
    caption = c;
    type = f;
    ++calls;
    return IDCANCEL;
  });
  EXPECT_EQ(MessageBoxA(nullptr, "body", "title", MB_OK | MB_SERVICE_NOTIFICATION), IDCANCEL);
  sentrel::platform::SetPromptResponder({});
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(text, "body");
  EXPECT_EQ(caption, "title");
  EXPECT_EQ(type, MB_OK | MB_SERVICE_NOTIFICATION);
  EXPECT_EQ(MessageBoxA(nullptr, "x", "y", MB_OK), IDOK);
  EXPECT_EQ(calls, 1);
}

}  // namespace
