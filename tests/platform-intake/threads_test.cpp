// Thread handles, exit codes, ExitThread, events and waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "platform/threads.h"

namespace {

// Checks thread and event handles: when they become signalled, what waiting on them returns, and
// how closed or mismatched handles fail. Threads get their inputs through the void pointer or
// static variables, because the start routines are lambdas without captures. Results are read
// after waiting on the thread's handle, and the waits on threads are bounded so that a stuck one
// fails the test instead of hanging it.
TEST(Threads, HandleIsSignalledWhenTheThreadEndsWithItsExitCode) {
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD id = 0;
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](void* p) -> DWORD {
        // Holds the thread until go is set, so the checks for a running thread below do not race
        // with its end.
        WaitForSingleObject(static_cast<HANDLE>(p), 5000);
        return 17;
      },
      go, 0, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, GetCurrentThreadId());
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  // A running thread reports STILL_ACTIVE in place of an exit code.
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(thread, 20), WAIT_TIMEOUT);
  SetEvent(go);
  ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 17u);
  EXPECT_TRUE(CloseHandle(thread));
  EXPECT_TRUE(CloseHandle(go));
}

TEST(Threads, ExitThreadUnwindsAndEndsWithItsCode) {
  // Static so that the local Guard and the captureless lambda can both reach it.
  static std::atomic<bool> unwound{false};
  struct Guard {
    ~Guard() { unwound = true; }
  };
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](void*) -> DWORD {
        Guard guard;
        // Does not return, so 5 becomes the exit code; guard's destructor must still run on the
        // way out.
        ExitThread(5);
      },
      nullptr, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  EXPECT_EQ(code, 5u);
  EXPECT_TRUE(unwound);
  CloseHandle(thread);
}

TEST(Threads, IdsAreUniqueAndStablePerThread) {
  std::set<DWORD> ids;
  std::vector<HANDLE> threads;
  static DWORD seen[8];
  for (int i = 0; i < 8; ++i) {
    threads.push_back(CreateThread(
        nullptr, 0,
        [](void* p) -> DWORD {
          // The pointer carries the index 0 to 7, so each thread writes its own slot and no lock
          // is needed.
          seen[reinterpret_cast<std::intptr_t>(p)] = GetCurrentThreadId();
          return 0;
        },
        reinterpret_cast<void*>(static_cast<std::intptr_t>(i)), 0, nullptr));
  }
  for (HANDLE t : threads) {
    ASSERT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
    CloseHandle(t);
  }
  for (DWORD id : seen) ids.insert(id);
  ids.insert(GetCurrentThreadId());
  // Eight threads plus this one; a repeated id would make the set smaller.
  EXPECT_EQ(ids.size(), 9u);
  EXPECT_EQ(ids.count(0), 0u);
  EXPECT_EQ(GetCurrentThreadId(), GetCurrentThreadId());
}

TEST(Events, ManualResetStaysSignalledUntilReset) {
  // The second argument selects manual reset and the third starts the event signalled.
  HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(ResetEvent(event));
  EXPECT_EQ(WaitForSingleObject(event, 10), WAIT_TIMEOUT);
  CloseHandle(event);
}

TEST(Events, AutoResetReleasesOneWaitPerSignal) {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_TRUE(SetEvent(event));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  // The first wait consumed the signal, so this one has to time out.
  EXPECT_EQ(WaitForSingleObject(event, 10), WAIT_TIMEOUT);
  CloseHandle(event);
}

TEST(Events, SameNameGivesTheSameEvent) {
  HANDLE first = CreateEventA(nullptr, TRUE, FALSE, "intake-test-event");
  HANDLE second = CreateEventA(nullptr, TRUE, FALSE, "intake-test-event");
  // Opening an existing name succeeds; the last error is what tells it apart from creating a new
  // event.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_NE(first, second);
  SetEvent(first);
  // The handles differ but refer to one event, so setting it through first is seen through second.
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
  CloseHandle(first);
  CloseHandle(second);
}

TEST(Handles, ClosedAndUnknownHandlesFail) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(CloseHandle(event));
  // The handle value is stale after the first close, and using it again must be reported as an
  // error.
  EXPECT_FALSE(CloseHandle(event));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
  EXPECT_FALSE(SetEvent(event));
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
  EXPECT_FALSE(GetExitCodeThread(nullptr, nullptr));
}

TEST(Handles, ATypeMismatchIsAnInvalidHandle) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD code;
  // The handle is open but belongs to an event, so a thread function must refuse it.
  EXPECT_FALSE(GetExitCodeThread(event, &code));
  CloseHandle(event);
}

}  // namespace
