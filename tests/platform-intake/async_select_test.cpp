// Socket readiness as window messages: one notification per datagram, re-enabled by the
// receive; and the receive's treatment of datagrams too large for the buffer.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/messages.h"
#include "platform/sockets.h"
#include "resources/dialog103.h"
#include "tests/platform-intake/message_test_support.h"

namespace {

using sentrel::test::Deadline;
using sentrel::test::LoopbackPair;

// Checks that a socket registered with WSAAsyncSelect turns arriving datagrams into posted window
// messages, and that a receive is what lets the next one be announced. The fixture ties the
// receiving end of a loopback pair to a dialog owned by the test thread; tests send on the other
// end, take notifications from the thread's queue and read through RecvDatagram. Absence of a
// message is checked by peeking after a short settle. The later tests use no window: they compare
// datagram sizes with the buffer limit and check start-up, buffer sizing and error codes.
constexpr UINT kNotify = WM_USER + 50;

// Handles just WM_INITDIALOG. Notifications do not pass through here, because the tests take them
// from the queue and do not dispatch them.
INT_PTR CALLBACK QuietProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

// TearDown destroys the window while pair_ is still open; the sockets close afterwards, when the
// fixture's members are destroyed.
class AsyncSelectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Template 103 has to be registered before CreateDialogParamA can find it.
    sentrel::resources::RegisterDialogs();
    window_ = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(103), nullptr, &QuietProc, 0);
    ASSERT_NE(window_, nullptr);
    ASSERT_EQ(WSAAsyncSelect(pair_.receiver(), window_, kNotify, FD_READ), 0);
  }
  void TearDown() override { DestroyWindow(window_); }

  // Waits (bounded) for the next notification; false when the deadline came first.
  bool NextNotification(MSG* msg) {
    // Each call gets its own five seconds; leaving the function cancels the timer and joins its
    // thread.
    Deadline deadline(std::chrono::seconds(5));
    // WM_QUIT (0) and an error (-1) both end the loop as "no notification". Messages that match
    // neither test below are removed and dropped without dispatch.
    while (GetMessageA(msg, nullptr, 0, 0) > 0) {
      if (msg->message == Deadline::kDeadlineMessage) return false;
      if (msg->message == kNotify) return true;
    }
    return false;
  }
  bool NotificationPending() {
    MSG msg;
    // The filter range holds the one id, and PM_NOREMOVE leaves a match queued for a later
    // NextNotification.
    return PeekMessageA(&msg, nullptr, kNotify, kNotify, PM_NOREMOVE) != FALSE;
  }
  // Loopback delivery is immediate, but give the kernel a moment before asserting absence.
  static void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

  LoopbackPair pair_;
  HWND window_ = nullptr;
};

// All three are sent before the first wait, so the count shows that arrivals are neither merged
// nor doubled: receiving "one" announces "two", and receiving "two" announces "three".
TEST_F(AsyncSelectTest, ThreeDatagramsGiveExactlyThreeNotificationsEachWithOneReceive) {
  for (const char* text : {"one", "two", "three"}) ASSERT_TRUE(pair_.Send(text));
  std::vector<std::string> received;
  MSG msg;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(NextNotification(&msg)) << i;
    EXPECT_EQ(msg.hwnd, window_);
    EXPECT_EQ(static_cast<SOCKET>(msg.wParam), pair_.receiver());
    // lParam packs the event in its low word and the error code in its high word.
    EXPECT_EQ(WSAGETSELECTEVENT(msg.lParam), FD_READ);
    EXPECT_EQ(WSAGETSELECTERROR(msg.lParam), 0);
    char buffer[64];
    int n = sentrel::platform::RecvDatagram(pair_.receiver(), buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    // The length comes from the receive, since the datagrams carry no terminator.
    received.emplace_back(buffer, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(received, (std::vector<std::string>{"one", "two", "three"}));
  Settle();
  EXPECT_FALSE(NotificationPending());
  char buffer[8];
  // With the socket drained, a further receive must fail at once instead of blocking the thread
  // that runs the message loop.
  EXPECT_EQ(sentrel::platform::RecvDatagram(pair_.receiver(), buffer, sizeof buffer), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
}

TEST_F(AsyncSelectTest, NoSecondNotificationUntilTheFirstDatagramIsReceived) {
  ASSERT_TRUE(pair_.Send("a"));
  ASSERT_TRUE(pair_.Send("b"));
  MSG msg;
  ASSERT_TRUE(NextNotification(&msg));
  Settle();
  // "b" is already waiting in the socket here, yet it must stay unannounced until "a" has been
  // received.
  EXPECT_FALSE(NotificationPending());
  char buffer[8];
  ASSERT_EQ(sentrel::platform::RecvDatagram(pair_.receiver(), buffer, sizeof buffer), 1);
  ASSERT_TRUE(NextNotification(&msg));
  ASSERT_EQ(sentrel::platform::RecvDatagram(pair_.receiver(), buffer, sizeof buffer), 1);
  EXPECT_EQ(buffer[0], 'b');
}

TEST_F(AsyncSelectTest, ADatagramArrivingWhileTheThreadWaitsWakesIt) {
  std::thread sender([this] {
    // The delay makes it likely that the test thread is already blocked in GetMessageA when the
    // datagram arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pair_.Send("late");
  });
  MSG msg;
  // The result is kept and checked after the join: a fatal assertion here would destroy a joinable
  // std::thread, which terminates the process.
  bool notified = NextNotification(&msg);
  sender.join();
  EXPECT_TRUE(notified);
}

TEST_F(AsyncSelectTest, EmptyDatagramsAreAnnouncedLikeAnyOther) {
  // Empty and non-empty datagrams are mixed so that announcing the next one is tried after a
  // receive of 0 as well as after a receive of 1.
  for (const char* text : {"", "a", "", ""}) ASSERT_TRUE(pair_.Send(text));
  std::vector<int> lengths;
  MSG msg;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(NextNotification(&msg)) << i;
    char buffer[8];
    // A return of 0 is a successful receive of an empty datagram, not a failure or an end of
    // stream.
    lengths.push_back(sentrel::platform::RecvDatagram(pair_.receiver(), buffer, sizeof buffer));
  }
  EXPECT_EQ(lengths, (std::vector<int>{0, 1, 0, 0}));
  Settle();
  EXPECT_FALSE(NotificationPending());
}

TEST_F(AsyncSelectTest, ADatagramAfterTheSocketWasDrainedIsAnnouncedAgain) {
  char buffer[8];
  MSG msg;
  for (const char* text : {"one", "two"}) {
    ASSERT_TRUE(pair_.Send(text));
    ASSERT_TRUE(NextNotification(&msg)) << text;
    // Both words have three letters, so one expected length serves both rounds.
    ASSERT_EQ(sentrel::platform::RecvDatagram(pair_.receiver(), buffer, sizeof buffer), 3);
    Settle();
    EXPECT_FALSE(NotificationPending()) << text;
  }
  // Seen without waiting, too.
  ASSERT_TRUE(pair_.Send("three"));
  Settle();
  // This datagram is left unread; the peek alone must find its notification.
  EXPECT_TRUE(NotificationPending());
}

// A receive made on another thread while the owner waits announces the next datagram
// to the owner, and wakes it.
TEST_F(AsyncSelectTest, AReceiveOnAnotherThreadWakesTheOwnerForTheNextDatagram) {
  ASSERT_TRUE(pair_.Send("a"));
  ASSERT_TRUE(pair_.Send("b"));
  MSG msg;
  // Takes the notification for "a" without receiving, so nothing is announced for "b" until the
  // other thread reads.
  ASSERT_TRUE(NextNotification(&msg));
  int received = 0;
  std::thread receiver([this, &received] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    char buffer[8];
    received = sentrel::platform::RecvDatagram(pair_.receiver(), buffer, sizeof buffer);
  });
  bool notified = false;
  {
    // The loop is written out so that the deadline's own message can be looked for afterwards; two
    // seconds leaves ample room for the 100 ms delay.
    Deadline deadline(std::chrono::seconds(2));
    while (!notified && GetMessageA(&msg, nullptr, 0, 0) > 0 && msg.message != Deadline::kDeadlineMessage) {
      notified = msg.message == kNotify;
    }
  }
  // The join also makes the other thread's write to received visible here.
  receiver.join();
  EXPECT_EQ(received, 1);
  EXPECT_TRUE(notified);
  // Woken by the receive itself, not by the deadline's message behind the notification.
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, Deadline::kDeadlineMessage, Deadline::kDeadlineMessage, PM_REMOVE));
  char buffer[8];
  EXPECT_EQ(sentrel::platform::RecvDatagram(pair_.receiver(), buffer, sizeof buffer), 1);
  EXPECT_EQ(buffer[0], 'b');
}

// A socket with a long backlog, each receive announcing its next datagram at once, does
// not keep a second socket of the same thread waiting until the backlog is gone.
TEST_F(AsyncSelectTest, ABusySocketDoesNotHoldBackAnother) {
  LoopbackPair quiet;
  ASSERT_EQ(WSAAsyncSelect(quiet.receiver(), window_, kNotify, FD_READ), 0);
  constexpr int kBacklog = 40;
  // The whole backlog is in the socket before the first wait, but just one of its datagrams is
  // announced at a time.
  for (int i = 0; i < kBacklog; ++i) ASSERT_TRUE(pair_.Send("busy"));
  MSG msg;
  char first[8];
  ASSERT_TRUE(NextNotification(&msg));
  ASSERT_EQ(sentrel::platform::RecvDatagram(pair_.receiver(), first, sizeof first), 4);
  // The busy socket's next notification is queued already; the quiet one's datagram
  // comes behind it.
  ASSERT_TRUE(quiet.Send("quiet"));
  Settle();
  int busyBeforeQuiet = 0;
  bool quietSeen = false;
  for (int i = 0; i < kBacklog && !quietSeen; ++i) {
    ASSERT_TRUE(NextNotification(&msg)) << i;
    char buffer[8];
    // wParam names the socket, which is how one window and one message id can serve both.
    SOCKET s = static_cast<SOCKET>(msg.wParam);
    ASSERT_GE(sentrel::platform::RecvDatagram(s, buffer, sizeof buffer), 0);
    if (s == quiet.receiver()) {
      quietSeen = true;
    } else {
      ++busyBeforeQuiet;
    }
  }
  EXPECT_TRUE(quietSeen);
  // One busy notification was queued before "quiet" was sent, so one busy receive may come first.
  // Serving the whole backlog first would give 39, the datagrams left after the first receive.
  EXPECT_LE(busyBeforeQuiet, 1);
  // quiet closes at the end of this body, before TearDown, so its registration is cancelled while
  // both socket and window still exist.
  WSAAsyncSelect(quiet.receiver(), window_, 0, 0);
}

TEST_F(AsyncSelectTest, CancelledOrClosedSocketsAreNotAnnounced) {
  // An event mask of 0 cancels the registration made in SetUp.
  ASSERT_EQ(WSAAsyncSelect(pair_.receiver(), window_, 0, 0), 0);
  ASSERT_TRUE(pair_.Send("x"));
  Settle();
  EXPECT_FALSE(NotificationPending());
  // FD_READ is the supported event; a mask that adds FD_WRITE is refused as a whole.
  EXPECT_EQ(WSAAsyncSelect(pair_.receiver(), window_, kNotify, FD_READ | FD_WRITE), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
}

TEST_F(AsyncSelectTest, DestroyedWindowGetsNoNotifications) {
  HWND other = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(103), nullptr, &QuietProc, 0);
  LoopbackPair second;
  // The separate id keeps this check apart from the fixture's window, which shares the same thread
  // queue.
  ASSERT_EQ(WSAAsyncSelect(second.receiver(), other, kNotify + 1, FD_READ), 0);
  ASSERT_TRUE(DestroyWindow(other));
  ASSERT_TRUE(second.Send("x"));
  Settle();
  MSG msg;
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, kNotify + 1, kNotify + 1, PM_NOREMOVE));
}

// buffer is the limit passed to the receive; the memory allocated behind it is larger.
struct SizeRow {
  const char* name;
  int datagram;
  int buffer;
  int expected;  // SOCKET_ERROR: dropped with WSAEMSGSIZE
};

// GoogleTest finds this by argument lookup and shows the row's name instead of its raw bytes.
void PrintTo(const SizeRow& row, std::ostream* out) { *out << row.name; }

class RecvDatagramSize : public ::testing::TestWithParam<SizeRow> {};

TEST_P(RecvDatagramSize, DatagramsLargerThanTheBufferFailAndAreConsumed) {
  const SizeRow& row = GetParam();
  LoopbackPair pair;
  std::vector<char> datagram(static_cast<std::size_t>(row.datagram), 'x');
  ASSERT_TRUE(pair.Send(datagram.data(), datagram.size()));
  ASSERT_TRUE(pair.Send("next"));
  // The 16 spare bytes show that the passed limit decides: a 4001-byte datagram would fit in the
  // 4016 allocated, but must fail against 4000.
  std::vector<char> buffer(static_cast<std::size_t>(row.buffer) + 16, '\0');
  sockaddr_in from{};
  int n = sentrel::platform::RecvDatagramFrom(pair.receiver(), buffer.data(), row.buffer, &from);
  EXPECT_EQ(n, row.expected);
  if (row.expected == SOCKET_ERROR) {
    EXPECT_EQ(WSAGetLastError(), WSAEMSGSIZE);
  } else {
    EXPECT_EQ(from.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  }
  // Either way the datagram is gone and the next one is whole.
  n = sentrel::platform::RecvDatagram(pair.receiver(), buffer.data(), row.buffer);
  // If the tail of an oversized datagram stayed queued, this receive would return leftover 'x'
  // bytes instead of the 4 of "next".
  ASSERT_EQ(n, 4);
  EXPECT_EQ(std::string(buffer.data(), 4), "next");
}

// Exact and OneOver sit on either side of the 4000-byte limit, and Empty shows that 0 counts as
// success.
INSTANTIATE_TEST_SUITE_P(Sizes, RecvDatagramSize,
                         ::testing::Values(SizeRow{"Empty", 0, 4000, 0}, SizeRow{"Exact", 4000, 4000, 4000},
                                           SizeRow{"OneOver", 4001, 4000, SOCKET_ERROR},
                                           SizeRow{"Large", 60000, 4000, SOCKET_ERROR},
                                           SizeRow{"ViewerLimit", 4999, 4999, 4999}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Winsock, StartupReportsTheVersionAndCleanupPairsWithIt) {
  WSADATA data{};
  // The low byte is the major version and the high byte the minor, so this asks for 2.1 while
  // wHighVersion below reports 2.2.
  ASSERT_EQ(WSAStartup(0x0102, &data), 0);
  EXPECT_EQ(data.wVersion, 0x0102);
  EXPECT_EQ(data.wHighVersion, 0x0202);
  EXPECT_EQ(WSACleanup(), 0);
  // A failed start-up needs no matching WSACleanup.
  EXPECT_EQ(WSAStartup(0x0001, &data), WSAVERNOTSUPPORTED);
}

TEST(Winsock, ReceiveBufferCanBeSizedForBursts) {
  SOCKET s = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_NE(s, INVALID_SOCKET);
  int before = sentrel::platform::ReceiveBufferSize(s);
  EXPECT_TRUE(sentrel::platform::SetReceiveBufferSize(s, 1 << 20));
  // Compared with the old size and not with 1048576, because the system may adjust or cap the
  // requested amount.
  EXPECT_GT(sentrel::platform::ReceiveBufferSize(s), before);
  closesocket(s);
}

TEST(Winsock, ErrorsUseWinsockCodes) {
  SOCKET a = ::socket(AF_INET, SOCK_DGRAM, 0);
  SOCKET b = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(a, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  // The first bind used port 0, so the system chose one; reading it back into address makes the
  // second bind collide.
  getsockname(a, reinterpret_cast<sockaddr*>(&address), &length);
  EXPECT_NE(bind(b, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(WSAGetLastError(), WSAEADDRINUSE);
  closesocket(a);
  closesocket(b);
}

}  // namespace
