// Modeless dialogs from template 103: creation, dispatch, EndDialog and destruction, and
// the template table agreeing with the resource script.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/messages.h"
#include "resources/dialog103.h"
#include "tests/platform-intake/message_test_support.h"

namespace {

// Takes a dialog made from template 103 through its life and checks what its procedure is sent.
// RecordingProc appends each message to the shared seen vector, which SetUp clears before creating
// the dialog, so WM_INITDIALOG is entry 0 and tests measure later messages by how the vector
// grows. Posted messages reach the procedure when Pump dispatches them on the thread that created
// the window. Two tests need no window: one asks for an unknown template id, the other parses the
// resource script and compares it with the table.
struct Seen {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};
// Needs no lock: the procedure runs on the test thread, and the one test with a second thread just
// posts from it.
std::vector<Seen> seen;

// TRUE means handled, and the dispatch result is then read from the DWLP_MSGRESULT slot; FALSE
// leaves the message to default handling.
INT_PTR CALLBACK RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  seen.push_back({message, wParam, lParam});
  if (message == WM_INITDIALOG) return TRUE;
  if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
    // For this modeless dialog EndDialog hides the window and leaves it alive, so destroying it
    // remains the fixture's job.
    EndDialog(window, LOWORD(wParam));
    SetWindowLongPtrA(window, DWLP_MSGRESULT, 0);
    return TRUE;
  }
  if (message == WM_USER) {
    SetWindowLongPtrA(window, DWLP_MSGRESULT, 42);
    return TRUE;
  }
  return FALSE;
}

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come before creation, because WM_INITDIALOG is recorded inside CreateDialogParamA.
    seen.clear();
    sentrel::resources::RegisterDialogs();
    dialog_ = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(103), nullptr, &RecordingProc, 0x1234);
    ASSERT_NE(dialog_, nullptr);
  }
  void TearDown() override {
    // One test destroys the dialog itself, so the handle may already be gone.
    if (IsWindow(dialog_)) DestroyWindow(dialog_);
  }
  // Dispatches messages until the procedure has seen `until` in all (bounded).
  void Pump(std::size_t until) {
    sentrel::test::Deadline deadline(std::chrono::seconds(5));
    MSG msg;
    // The size is tested first, so a count already reached does not block in GetMessageA. On the
    // deadline the count stays short, and the caller's size check reports it.
    while (seen.size() < until && GetMessageA(&msg, nullptr, 0, 0) > 0) {
      if (msg.message == sentrel::test::Deadline::kDeadlineMessage) break;
      DispatchMessageA(&msg);
    }
  }
  HWND dialog_ = nullptr;
};

TEST_F(DialogTest, InitDialogArrivesBeforeCreationReturnsAndTheDialogStartsHidden) {
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].message, WM_INITDIALOG);
  EXPECT_EQ(seen[0].lParam, 0x1234);
  // wParam of WM_INITDIALOG is the control due to get the focus, here the OK button; lParam is the
  // value handed to CreateDialogParamA.
  EXPECT_EQ(reinterpret_cast<HWND>(seen[0].wParam), GetDlgItem(dialog_, IDOK));
  EXPECT_TRUE(IsWindow(dialog_));
  EXPECT_FALSE(IsWindowVisible(dialog_));
  EXPECT_EQ(GetDlgCtrlID(GetDlgItem(dialog_, IDCANCEL)), IDCANCEL);
  EXPECT_EQ(GetDlgItem(dialog_, 99), nullptr);
}

TEST_F(DialogTest, ShowAndHideReportThePreviousVisibility) {
  // ShowWindow returns whether the window was visible before the call, not whether it succeeded.
  EXPECT_FALSE(ShowWindow(dialog_, SW_SHOW));
  EXPECT_TRUE(IsWindowVisible(dialog_));
  EXPECT_TRUE(ShowWindow(dialog_, SW_HIDE));
  EXPECT_FALSE(IsWindowVisible(dialog_));
}

TEST_F(DialogTest, OkAndCancelEndTheDialogButTheWindowStays) {
  // Both ids use the same dialog, which works because ending it keeps the window; it is shown
  // again each turn so that the hiding can be seen.
  for (int id : {IDOK, IDCANCEL}) {
    ShowWindow(dialog_, SW_SHOW);
    std::size_t before = seen.size();
    // Laid out as a button click: control id in the low word, notification code in the high word,
    // and the control's handle in lParam.
    ASSERT_TRUE(PostMessageA(dialog_, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                             reinterpret_cast<LPARAM>(GetDlgItem(dialog_, id))));
    Pump(before + 1);
    ASSERT_EQ(seen.size(), before + 1);
    EXPECT_EQ(seen.back().message, WM_COMMAND);
    EXPECT_TRUE(IsWindow(dialog_)) << id;
    EXPECT_FALSE(IsWindowVisible(dialog_)) << id;
  }
}

TEST_F(DialogTest, DispatchReturnsTheMessageResultOfAHandledMessage) {
  // Built by hand and dispatched directly, so the queue plays no part. WM_USER yields the 42 from
  // the result slot; WM_USER + 1 is not handled and yields 0.
  MSG msg{dialog_, WM_USER, 0, 0, 0};
  EXPECT_EQ(DispatchMessageA(&msg), 42);
  msg.message = WM_USER + 1;
  EXPECT_EQ(DispatchMessageA(&msg), 0);
}

TEST_F(DialogTest, UserDataIsKeptPerWindow) {
  // Setting returns the previous value: 0 at first, then 77 when 78 replaces it.
  EXPECT_EQ(SetWindowLongPtrA(dialog_, DWLP_USER, 77), 0);
  EXPECT_EQ(GetWindowLongPtrA(dialog_, DWLP_USER), 77);
  EXPECT_EQ(SetWindowLongPtrA(dialog_, DWLP_USER, 78), 77);
}

TEST_F(DialogTest, DestroyWindowSendsDestroyAndDropsPendingMessages) {
  // Left undispatched on purpose, so that destruction has a pending message to drop.
  ASSERT_TRUE(PostMessageA(dialog_, WM_USER + 3, 0, 0));
  ASSERT_TRUE(DestroyWindow(dialog_));
  // No pumping is needed: WM_DESTROY reaches the procedure during the DestroyWindow call.
  EXPECT_EQ(seen.back().message, WM_DESTROY);
  EXPECT_FALSE(IsWindow(dialog_));
  EXPECT_FALSE(PostMessageA(dialog_, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  MSG msg;
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, WM_USER + 3, WM_USER + 3, PM_REMOVE));
}

TEST_F(DialogTest, AnotherThreadCannotDestroyTheWindowButItsPostsArrive) {
  struct Args {
    HWND dialog;
    BOOL destroyed;
    DWORD error;
    // The starting values are the opposite of the expected ones, so a thread that wrote nothing
    // would fail the checks.
    BOOL posted;
  } args{dialog_, TRUE, 0, FALSE};
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](void* p) -> DWORD {
        auto* a = static_cast<Args*>(p);
        a->destroyed = DestroyWindow(a->dialog);
        // Read on the thread that made the failing call, and before the post can change it, since
        // the last error is kept per thread.
        a->error = GetLastError();
        a->posted = PostMessageA(a->dialog, WM_USER + 4, 0, 0);
        return 0;
      },
      &args, 0, nullptr);
  // args lives on this stack frame, so its fields are read after the thread has ended.
  ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  CloseHandle(thread);
  EXPECT_FALSE(args.destroyed);
  EXPECT_EQ(args.error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(args.posted);
  std::size_t before = seen.size();
  Pump(before + 1);
  ASSERT_EQ(seen.size(), before + 1);
  EXPECT_EQ(seen.back().message, WM_USER + 4u);
}

TEST(DialogTemplate, UnknownTemplateFails) {
  EXPECT_EQ(CreateDialogParamA(nullptr, MAKEINTRESOURCEA(4321), nullptr, &RecordingProc, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
}

// The resource script's text read back into numbers, so the table and the script cannot drift.
TEST(DialogTemplate, TableAgreesWithTheResourceScript) {
  // The build or test runner has to set this variable to the source root; without it the test
  // fails instead of being skipped.
  const char* source = std::getenv("SENTREL_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  std::ifstream file(std::string(source) + "/resources/dialog103.rc");
  ASSERT_TRUE(file);
  std::stringstream text;
  text << file.rdbuf();
  // Kept in a named string because the smatch results below point into it.
  std::string script = text.str();

  const std::map<std::string, DWORD> names = {
      {"DS_MODALFRAME", DS_MODALFRAME}, {"WS_POPUP", WS_POPUP},   {"WS_CAPTION", WS_CAPTION},
      {"WS_SYSMENU", WS_SYSMENU},       {"IDOK", IDOK},           {"IDCANCEL", IDCANCEL}};
  const sentrel::platform::DialogTemplate& table = sentrel::resources::TrapSocketDialogTemplate();
  std::smatch m;

  ASSERT_TRUE(std::regex_search(script, m, std::regex(R"((\d+)\s+DIALOG\s+DISCARDABLE\s+(\d+),\s*(\d+),\s*(\d+),\s*(\d+))")));
  EXPECT_EQ(std::stoi(m[1]), table.id);
  EXPECT_EQ(std::stoi(m[2]), table.x);
  EXPECT_EQ(std::stoi(m[3]), table.y);
  EXPECT_EQ(std::stoi(m[4]), table.cx);
  EXPECT_EQ(std::stoi(m[5]), table.cy);

  ASSERT_TRUE(std::regex_search(script, m, std::regex(R"(STYLE\s+([A-Z_ |]+)\n)")));
  DWORD style = 0;
  std::stringstream flags(m[1].str());
  for (std::string word; flags >> word;) {
    if (word == "|") continue;
    // A style word absent from the map stops the test, so a new flag in the script cannot be
    // silently ignored.
    ASSERT_TRUE(names.count(word)) << word;
    style |= names.at(word);
  }
  EXPECT_EQ(style, table.style);

  // The custom raw-string delimiter is needed because the pattern itself contains a parenthesis
  // followed by a quote.
  ASSERT_TRUE(std::regex_search(script, m, std::regex(R"sre(CAPTION\s+"([^"]*)")sre")));
  EXPECT_EQ(m[1].str(), table.caption);
  ASSERT_TRUE(std::regex_search(script, m, std::regex(R"sre(FONT\s+(\d+),\s*"([^"]*)")sre")));
  EXPECT_EQ(std::stoi(m[1]), table.pointSize);
  EXPECT_EQ(m[2].str(), table.font);

  // The search takes the leftmost match, so a DEFPUSHBUTTON line matches from its "DEF" and is not
  // mistaken for a PUSHBUTTON.
  std::regex control(R"sre((DEFPUSHBUTTON|PUSHBUTTON)\s+"([^"]*)",(\w+),(\d+),(\d+),(\d+),(\d+))sre");
  std::size_t index = 0;
  for (auto it = std::sregex_iterator(script.begin(), script.end(), control); it != std::sregex_iterator(); ++it, ++index) {
    // Catches a control in the script that has no table row; the count check after the loop
    // catches the reverse.
    ASSERT_LT(index, table.controls.size());
    const auto& row = table.controls[index];
    const std::smatch& c = *it;
    EXPECT_EQ((row.style & BS_DEFPUSHBUTTON) != 0, c[1] == "DEFPUSHBUTTON");
    EXPECT_EQ(c[2].str(), row.text);
    EXPECT_EQ(static_cast<int>(names.at(c[3])), row.id);
    EXPECT_EQ(std::stoi(c[4]), row.x);
    EXPECT_EQ(std::stoi(c[5]), row.y);
    EXPECT_EQ(std::stoi(c[6]), row.cx);
    EXPECT_EQ(std::stoi(c[7]), row.cy);
  }
  EXPECT_EQ(index, table.controls.size());
  // Fixed values as well, so changing script and table together still fails here.
  EXPECT_EQ(table.caption, std::string("Dialog"));
  EXPECT_EQ(table.cx, 186);
  EXPECT_EQ(table.cy, 95);
}

}  // namespace
