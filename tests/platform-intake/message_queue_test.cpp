// Thread message queues: order, quit, thread messages, dead threads, registered ids.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/messages.h"
#include "platform/threads.h"
#include "tests/platform-intake/message_test_support.h"

namespace {

using sentrel::test::Deadline;

// A thread that makes its queue, reports ready, and records what GetMessageA gives it
// until WM_QUIT, including GetMessageA's last result.
struct RecordingThread {
  // Manual-reset, so the signal persists even if it is set before Start begins to wait.
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::vector<UINT> messages;
  std::vector<WPARAM> params;
  // Starts at a value the finished loop cannot leave behind, so a 0 proves that GetMessageA
  // returned it.
  BOOL lastResult = 99;
  WPARAM quitCode = 0;
  HANDLE thread = nullptr;
  DWORD id = 0;

  static DWORD WINAPI Run(void* self) {
    auto* t = static_cast<RecordingThread*>(self);
    MSG msg;
    // The peek creates the thread's queue. It must come before SetEvent, because a post to a
    // thread without a queue fails.
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
    SetEvent(t->ready);
    // WM_QUIT ends the loop with 0 and so does not appear in messages; an error would end it with
    // -1.
    while ((t->lastResult = GetMessageA(&msg, nullptr, 0, 0)) > 0) {
      t->messages.push_back(msg.message);
      t->params.push_back(msg.wParam);
      DispatchMessageA(&msg);
    }
    // GetMessageA fills in msg for WM_QUIT too, so wParam holds the exit code.
    t->quitCode = msg.wParam;
    return 0;
  }
  void Start() {
    thread = CreateThread(nullptr, 0, &Run, this, 0, &id);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(ready, 5000), WAIT_OBJECT_0);
  }
  // Once this returns true the thread has ended, and its vectors can be read without a lock.
  bool Join() { return WaitForSingleObject(thread, 5000) == WAIT_OBJECT_0; }
  // The thread writes into this object, so it is told to quit and waited for before the members
  // go. If it has already ended, the post fails and the wait returns at once.
  ~RecordingThread() {
    if (thread) {
      PostThreadMessageA(id, WM_QUIT, 0, 0);
      WaitForSingleObject(thread, 5000);
      CloseHandle(thread);
    }
    CloseHandle(ready);
  }
};

TEST(MessageQueue, PostedMessagesArriveInOrderAndQuitEndsTheLoopWithZero) {
  RecordingThread t;
  t.Start();
  // The index travels in wParam, so params shows the order as well as the count.
  for (WPARAM i = 0; i < 5; ++i) ASSERT_TRUE(PostThreadMessageA(t.id, WM_USER + 1, i, 0));
  ASSERT_TRUE(PostThreadMessageA(t.id, WM_QUIT, 7, 0));
  ASSERT_TRUE(t.Join());
  EXPECT_EQ(t.lastResult, 0);
  EXPECT_EQ(t.quitCode, 7u);
  EXPECT_EQ(t.messages, std::vector<UINT>(5, WM_USER + 1));
  EXPECT_EQ(t.params, (std::vector<WPARAM>{0, 1, 2, 3, 4}));
}

TEST(MessageQueue, ThreadMessagesWithoutWindowDispatchToNothing) {
  MSG msg{nullptr, WM_USER + 5, 1, 2, 0};
  PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
  // Filled in again because the peek above uses msg as its output.
  msg = MSG{nullptr, WM_USER + 5, 1, 2, 0};
  EXPECT_EQ(DispatchMessageA(&msg), 0);
  ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_USER + 5, 1, 2));
  Deadline deadline(std::chrono::seconds(5));
  ASSERT_EQ(GetMessageA(&msg, nullptr, 0, 0), 1);
  EXPECT_EQ(msg.hwnd, nullptr);
  EXPECT_EQ(msg.message, WM_USER + 5u);
  EXPECT_EQ(DispatchMessageA(&msg), 0);
}

TEST(MessageQueue, PostQuitMessageComesAfterEverythingAlreadyQueued) {
  MSG msg;
  PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
  // Requested before the post below, yet it must be delivered after it: the quit request waits
  // until no posted message is left.
  PostQuitMessage(3);
  ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_USER + 9, 0, 0));
  Deadline deadline(std::chrono::seconds(5));
  ASSERT_EQ(GetMessageA(&msg, nullptr, 0, 0), 1);
  EXPECT_EQ(msg.message, WM_USER + 9u);
  ASSERT_EQ(GetMessageA(&msg, nullptr, 0, 0), 0);
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 3u);
  // The quit is reported once. One left pending would end the message loops of later tests on this
  // thread.
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST(MessageQueue, FilterLeavesOtherMessagesQueued) {
  MSG msg;
  PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
  ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_USER + 1, 0, 0));
  ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_USER + 2, 0, 0));
  // Takes the second message past the first, which must still be there for the unfiltered peek.
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_USER + 2, WM_USER + 2, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_USER + 2u);
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_USER + 1u);
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
}

// More messages than the queue first has room for, taken while the oldest slot moves
// round the buffer, some picked from the middle by a filter: all in order, none lost.
TEST(MessageQueue, ManyMessagesKeepTheirOrderThroughGrowthWrapAndFilteredTakes) {
  MSG msg;
  PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
  DWORD self = GetCurrentThreadId();
  // Each round adds two and takes the oldest, so the queue grows while its front moves. After 40
  // rounds 80 were posted and 40 taken, which removes both copies of 0 to 19.
  for (WPARAM i = 0; i < 40; ++i) {
    ASSERT_TRUE(PostThreadMessageA(self, WM_USER + 1, i, 0));
    ASSERT_TRUE(PostThreadMessageA(self, WM_USER + 1, i, 0));
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  }
  std::vector<WPARAM> wrapped;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) wrapped.push_back(msg.wParam);
  ASSERT_EQ(wrapped.size(), 40u);
  // What remains is 20, 20, 21, 21 and so on to 59, 59: index 0 and 1 give 20, index 39 gives 20 +
  // 19 = 39.
  for (WPARAM i = 0; i < 40; ++i) EXPECT_EQ(wrapped[i], 20 + i / 2) << i;

  constexpr WPARAM kCount = 300;
  // Even numbers go out as WM_USER + 1 and odd ones as WM_USER + 2, so the filtered loop takes 150
  // messages from between the others.
  for (WPARAM i = 0; i < kCount; ++i) ASSERT_TRUE(PostThreadMessageA(self, WM_USER + 1 + (i % 2), i, 0));
  std::vector<WPARAM> odd, even;
  while (PeekMessageA(&msg, nullptr, WM_USER + 2, WM_USER + 2, PM_REMOVE)) odd.push_back(msg.wParam);
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    EXPECT_EQ(msg.message, WM_USER + 1u);
    even.push_back(msg.wParam);
  }
  ASSERT_EQ(odd.size(), kCount / 2);
  ASSERT_EQ(even.size(), kCount / 2);
  for (WPARAM i = 0; i < kCount / 2; ++i) {
    EXPECT_EQ(odd[i], 2 * i + 1);
    EXPECT_EQ(even[i], 2 * i);
  }
}

TEST(MessageQueue, PostingToAThreadWithoutQueueOrAnEndedThreadFails) {
  EXPECT_FALSE(PostThreadMessageA(0x7FFFFFF0u, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));

  RecordingThread t;
  t.Start();
  ASSERT_TRUE(PostThreadMessageA(t.id, WM_QUIT, 0, 0));
  // The post has to follow the join, otherwise the thread might still own a queue that accepts it.
  ASSERT_TRUE(t.Join());
  EXPECT_FALSE(PostThreadMessageA(t.id, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
}

TEST(MessageQueue, GetMessageFailsForAWindowThatDoesNotExist) {
  MSG msg;
  // The error result is -1, which is nonzero; that is why the loops in these tests compare with >
  // 0.
  EXPECT_EQ(GetMessageA(&msg, reinterpret_cast<HWND>(0x12345), 0, 0), -1);
  EXPECT_EQ(GetMessageA(nullptr, nullptr, 0, 0), -1);
}

TEST(RegisteredMessages, SameNameInAnyCaseGivesTheSameIdFromC000Up) {
  UINT arrived = RegisterWindowMessageA("SentrelArrived");
  // Case is ignored but a trailing space counts, so the fourth name gets a different id.
  struct Row {
    const char* name;
    bool same;
  } rows[] = {{"SentrelArrived", true}, {"SENTRELARRIVED", true}, {"sentrelarrived", true},
              {"SentrelArrived ", false}, {"SentrelDeparted", false}};
  EXPECT_GE(arrived, 0xC000u);
  EXPECT_LE(arrived, 0xFFFFu);
  for (const Row& row : rows) {
    UINT id = RegisterWindowMessageA(row.name);
    EXPECT_GE(id, 0xC000u) << row.name;
    EXPECT_EQ(id == arrived, row.same) << row.name;
  }
  // An empty or null name is refused with 0, which lies outside the registered range.
  EXPECT_EQ(RegisterWindowMessageA(""), 0u);
  EXPECT_EQ(RegisterWindowMessageA(nullptr), 0u);
}

}  // namespace
