// The raw port-162 listener end to end on a private network namespace: real traps from
// net-snmp's snmptrap, datagram sizes, ordering, a taken port, and stopping.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/prompt.h"
#include "platform/sockets.h"
#include "platform/threads.h"
#include "traps/intake_counters.h"
#include "traps/raw_trap_listener.h"

namespace {

using Bytes = std::vector<BYTE>;
using namespace std::chrono_literals;

Bytes ToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Records every datagram handed to it; can hold the listener inside ProcessDatagram.
class RecordingPipeline : public AlertPipeline {
 public:
  // Records a copy and announces it before waiting, so a test can see that the listener is held in
  // here. The wait gives up the mutex, which lets Hold, WaitForCount and datagrams run meanwhile.
  // It returns at once when nothing is held, and after 10 seconds at the latest, so a test that
  // fails before releasing the hold cannot block the listener's stop for ever.
  HRESULT ProcessDatagram(const BYTE* bytes, LONG count) override {
    std::unique_lock lock(mutex_);
    datagrams_.emplace_back(bytes, bytes + count);
    ++inside_;
    changed_.notify_all();
    changed_.wait_for(lock, 10s, [this] { return !holding_; });
    --inside_;
    changed_.notify_all();
    return S_OK;
  }
  HRESULT ProcessTrap(const TrapRecord*) override {
    ADD_FAILURE() << "the raw listener never builds records";
    return E_FAIL;
  }
  // Remembers how many datagrams were recorded so far. EndBatch subtracts this from the new total:
  // with 1 before and 65 after, the batch held 64.
  void BeginBatch() override {
    std::lock_guard lock(mutex_);
    EXPECT_FALSE(inBatch_) << "batches do not nest";
    inBatch_ = true;
    batchStart_ = datagrams_.size();
  }
  void EndBatch() override {
    std::lock_guard lock(mutex_);
    EXPECT_TRUE(inBatch_);
    inBatch_ = false;
    batches_.push_back(datagrams_.size() - batchStart_);
    changed_.notify_all();
  }
  // Waits (bounded) until the batches ended so far hold count datagrams in all.
  bool WaitForBatchedCount(std::size_t count, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex_);
    // Only ended batches are summed. A datagram already recorded in a batch still open does not
    // count, so when this returns true the sizes in batches_ are final for that many datagrams.
    return changed_.wait_for(lock, limit, [&] {
      std::size_t sum = 0;
      for (std::size_t n : batches_) sum += n;
      return sum >= count;
    });
  }
  // The datagrams of each batch so far, in order.
  std::vector<std::size_t> batches() {
    std::lock_guard lock(mutex_);
    return batches_;
  }
  // Waits (bounded) until no datagram has come for `quiet`; the count then.
  std::size_t WaitUntilQuiet(std::chrono::milliseconds quiet = 300ms) {
    // The start value is one that no real count reaches, so at least one full pause lies between
    // two equal readings. With the default pause the loop ends after about 30 seconds even if
    // datagrams keep coming.
    std::size_t last = static_cast<std::size_t>(-1);
    for (int i = 0; i < 100; ++i) {
      const std::size_t now = datagrams().size();
      if (now == last) return now;
      last = now;
      std::this_thread::sleep_for(quiet);
    }
    return last;
  }

  // Returns as soon as the datagrams are recorded, which may be while the listener is still inside
  // ProcessDatagram. Tests rely on this to know that a held listener has arrived there.
  bool WaitForCount(std::size_t count, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return datagrams_.size() >= count; });
  }
  std::vector<Bytes> datagrams() {
    std::lock_guard lock(mutex_);
    return datagrams_;
  }
  // The flag changes under the mutex and the condition is then notified, so a listener waiting in
  // ProcessDatagram cannot miss the release.
  void Hold(bool hold) {
    std::lock_guard lock(mutex_);
    holding_ = hold;
    changed_.notify_all();
  }
  int inside() {
    std::lock_guard lock(mutex_);
    return inside_;
  }

 private:
  // Guards all the fields below: the listener's thread writes them while the test's thread reads
  // them.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Bytes> datagrams_;
  bool holding_ = false;
  int inside_ = 0;
  bool inBatch_ = false;
  std::size_t batchStart_ = 0;
  std::vector<std::size_t> batches_;
};

struct Prompt {
  std::string text, caption;
  UINT type;
};

// True once some socket of this namespace holds UDP port 162 (bounded poll of the
// kernel's table, which does not disturb the port the way a test bind would).
bool WaitForPort162Bound(std::chrono::milliseconds limit = 5s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    // Opened anew in each round, because the table has to be read afresh to show a socket bound
    // since the last look.
    std::ifstream table("/proc/net/udp");
    std::string line;
    while (std::getline(table, line)) {
      // The kernel prints ports as four hexadecimal digits, and 162 is 10 * 16 + 2, hence 00A2.
      if (line.find(":00A2 ") != std::string::npos && line.find(":00A2 ") < 30) return true;
    }
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// Owns one socket and closes it in the destructor. Copying is forbidden because two owners would
// close the same descriptor twice.
class UdpSocket {
 public:
  UdpSocket() : s_(::socket(AF_INET, SOCK_DGRAM, 0)) {}
  ~UdpSocket() { closesocket(s_); }
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // Takes port and address in host order and converts them here. Port 0 lets the system choose a
  // free one, which is why the bound address is read back and port() is valid only after a
  // successful Bind.
  bool Bind(USHORT port, in_addr_t address = INADDR_ANY) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(address);
    if (bind(s_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    socklen_t length = sizeof a;
    getsockname(s_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
    return true;
  }
  bool SendTo(USHORT port, const Bytes& bytes) const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Compares with the full length, so an empty datagram, where sendto returns 0, counts as sent.
    return sendto(s_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
           static_cast<ssize_t>(bytes.size());
  }
  // One datagram, waiting at most `limit`.
  bool Receive(Bytes* out, std::chrono::milliseconds limit = 5s) {
    // The limit is split into whole seconds and the remaining microseconds: 1500 ms becomes 1 s
    // and 500000 us.
    timeval timeout{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
    setsockopt(s_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // Larger than any UDP payload over IPv4, so a received datagram is never cut short by the
    // buffer.
    out->assign(65536, 0);
    int n = sentrel::platform::RecvDatagram(s_, reinterpret_cast<char*>(out->data()), static_cast<int>(out->size()));
    // Only a negative result, a timeout or an error, is a failure. Zero is a valid empty datagram
    // and leaves out empty.
    if (n < 0) return false;
    out->resize(static_cast<std::size_t>(n));
    return true;
  }
  USHORT port() const { return port_; }

 private:
  SOCKET s_;
  USHORT port_ = 0;
};

class RawListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("SENTREL_IN_NETNS"), nullptr) << "must run inside tests/support/in-netns";
    // Takes the place of a real message box. The prompt may come from the listener's thread, so
    // the list has its own mutex, and every answer is OK.
    sentrel::platform::SetPromptResponder([this](const char* text, const char* caption, UINT type) {
      std::lock_guard lock(promptMutex_);
      prompts_.push_back({text, caption, type});
      return IDOK;
    });
  }
  // The listener stops first. Its thread may still use the responder, which captures this fixture,
  // and the pipeline, so both have to outlast it.
  void TearDown() override {
    listener_.StopListening();
    sentrel::platform::SetPromptResponder({});
  }
  // StartListening returning true does not yet mean the port is bound, since that happens on the
  // listener's thread. Datagrams sent earlier would be lost, hence the wait.
  void StartAndWaitUntilBound() {
    ASSERT_TRUE(listener_.StartListening());
    EXPECT_NE(listener_.threadId(), 0u);
    ASSERT_TRUE(WaitForPort162Bound());
  }
  std::vector<Prompt> prompts() {
    std::lock_guard lock(promptMutex_);
    return prompts_;
  }

  // Declared before the listener that takes its address, so it is built first and destroyed after
  // it.
  RecordingPipeline pipeline_;
  RawTrapListener listener_{&pipeline_};
  UdpSocket sender_;
  std::mutex promptMutex_;
  std::vector<Prompt> prompts_;
};

// snmptrap's arguments for one SNMPv1 trap carrying `petHex` as its first binding; the
// uptime is fixed so that the same command always sends the same bytes.
std::string SnmpTrapCommand(USHORT port, int specific, const std::string& petHex) {
  // The 6 is SNMPv1's generic code for enterprise-specific traps, which makes the specific number
  // count. The 0 after it is the fixed uptime, and x marks the value as hexadecimal bytes. The
  // command is cut off after 10 seconds, so a hanging tool fails the test instead of stalling it.
  return "MIBS= timeout 10 snmptrap -v 1 -c public 127.0.0.1:" + std::to_string(port) +
         " 1.3.6.1.4.1.3183.1.1 127.0.0.1 6 " + std::to_string(specific) +
         " 0 1.3.6.1.4.1.3183.1.1.1 x " + petHex + " >/dev/null 2>&1";
}

TEST_F(RawListenerTest, TrapsFromSnmptrapReachThePipelineByteForByte) {
  StartAndWaitUntilBound();
  const std::string pet46 =
      "0102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F202122232425262728292A2B2C2D2E";
  struct Row {
    int specific;
    std::string pet;
  } rows[] = {{0x6F0100, pet46}, {0x10000, "00"}};

  std::vector<Bytes> sent;
  // Each trap is sent twice with the same command: first to a plain socket, to learn the exact
  // bytes, then to the listener. The expected data thus comes from the real tool and is not built
  // by hand.
  for (const Row& row : rows) {
    UdpSocket capture;
    ASSERT_TRUE(capture.Bind(0, INADDR_LOOPBACK));
    ASSERT_EQ(std::system(SnmpTrapCommand(capture.port(), row.specific, row.pet).c_str()), 0);
    Bytes bytes;
    ASSERT_TRUE(capture.Receive(&bytes));
    ASSERT_GT(bytes.size(), 40u);
    EXPECT_EQ(bytes[0], 0x30);  // a BER sequence: an SNMP message
    sent.push_back(bytes);
    ASSERT_EQ(std::system(SnmpTrapCommand(RawTrapListener::kTrapPort, row.specific, row.pet).c_str()), 0);
  }
  ASSERT_TRUE(pipeline_.WaitForCount(sent.size()));
  // Compares content and order at once. Waiting for the count alone would not notice a changed
  // byte.
  EXPECT_EQ(pipeline_.datagrams(), sent);
  EXPECT_TRUE(prompts().empty());
}

struct SizeRow {
  const char* name;
  std::size_t size;
  bool delivered;
};

void PrintTo(const SizeRow& row, std::ostream* out) { *out << row.name; }

class RawListenerSizeTest : public RawListenerTest, public ::testing::WithParamInterface<SizeRow> {};

TEST_P(RawListenerSizeTest, DatagramsUpTo4000BytesAreHandedOnWholeLargerOnesDropped) {
  const SizeRow& row = GetParam();
  StartAndWaitUntilBound();
  Bytes datagram(row.size);
  // The pattern starts 1, 8, 15 and repeats only after 256 bytes, because 7 is odd. Lost or
  // shifted bytes therefore show up in the comparison.
  for (std::size_t i = 0; i < datagram.size(); ++i) datagram[i] = static_cast<BYTE>(i * 7 + 1);
  const Bytes marker = ToBytes("after");
  ASSERT_TRUE(sender_.SendTo(RawTrapListener::kTrapPort, datagram));
  // The marker follows from the same socket. Its arrival shows that the listener has got past the
  // first datagram, and that an oversized one did not stop it from serving the next.
  ASSERT_TRUE(sender_.SendTo(RawTrapListener::kTrapPort, marker));

  std::vector<Bytes> expected;
  if (row.delivered) expected.push_back(datagram);
  expected.push_back(marker);
  ASSERT_TRUE(pipeline_.WaitForCount(expected.size()));
  std::this_thread::sleep_for(50ms);  // anything wrongly delivered has arrived by now
  EXPECT_EQ(pipeline_.datagrams(), expected);
}

// 4000 and 4001 sit on either side of the limit. An empty datagram is still a datagram and has to
// be handed on.
INSTANTIATE_TEST_SUITE_P(Sizes, RawListenerSizeTest,
                         ::testing::Values(SizeRow{"Empty", 0, true}, SizeRow{"OneByte", 1, true},
                                           SizeRow{"Exactly4000", 4000, true}, SizeRow{"Over4000", 4001, false},
                                           SizeRow{"Large", 30000, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RawListenerTest, DatagramsArrivingTogetherAreEachHandledInOrder) {
  StartAndWaitUntilBound();
  // Held inside the first, so the rest queue up behind it.
  pipeline_.Hold(true);
  std::vector<Bytes> sent;
  ASSERT_TRUE(sender_.SendTo(RawTrapListener::kTrapPort, ToBytes("first")));
  // Once the first is recorded the listener is held inside the pipeline, so everything sent from
  // here on has to queue in the socket.
  ASSERT_TRUE(pipeline_.WaitForCount(1));
  sent.push_back(ToBytes("first"));
  for (int i = 0; i < 200; ++i) {
    sent.push_back(ToBytes("datagram " + std::to_string(i)));
    ASSERT_TRUE(sender_.SendTo(RawTrapListener::kTrapPort, sent.back()));
  }
  pipeline_.Hold(false);
  ASSERT_TRUE(pipeline_.WaitForCount(sent.size()));
  EXPECT_EQ(pipeline_.datagrams(), sent);
}

TEST_F(RawListenerTest, QueuedDatagramsAreTakenInBatchesOfAtMostSixtyFour) {
  StartAndWaitUntilBound();
  pipeline_.Hold(true);
  ASSERT_TRUE(sender_.SendTo(RawTrapListener::kTrapPort, ToBytes("first")));
  // The first must be inside the pipeline before the others are sent, otherwise some of them could
  // join its batch and the sizes below would vary.
  ASSERT_TRUE(pipeline_.WaitForCount(1));
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(sender_.SendTo(RawTrapListener::kTrapPort, ToBytes(std::to_string(i))));
  pipeline_.Hold(false);
  // Waits for 1 + 200 datagrams in ended batches, not merely received ones, because a batch's size
  // is recorded only when it ends. With 64 to a batch the sizes are 1, 64, 64, 64 and 8.
  ASSERT_TRUE(pipeline_.WaitForBatchedCount(201));
  // The first alone, then the 200 that queued behind it, in full batches and one rest.
  EXPECT_EQ(pipeline_.batches(),
            (std::vector<std::size_t>{1, RawTrapListener::kBatchDatagrams, RawTrapListener::kBatchDatagrams,
                                      RawTrapListener::kBatchDatagrams, 200 - 3 * RawTrapListener::kBatchDatagrams}));
}

TEST_F(RawListenerTest, DatagramsTheSystemDroppedForAFullBufferAreCounted) {
  StartAndWaitUntilBound();
  auto& counters = sentrel::traps::TheIntakeCounters();
  // The counters are shared by the whole process and may already hold values from other tests, so
  // only the differences are checked.
  const std::uint64_t dropsBefore = counters.kernelDrops.load();
  const std::uint64_t readBefore = counters.rawDatagrams.load();
  pipeline_.Hold(true);
  ASSERT_TRUE(sender_.SendTo(RawTrapListener::kTrapPort, ToBytes("first")));
  ASSERT_TRUE(pipeline_.WaitForCount(1));
  // Far more than the receive buffer holds while the listener is held.
  const int sent = 60000;
  for (int i = 0; i < sent; ++i) ASSERT_TRUE(sender_.SendTo(RawTrapListener::kTrapPort, ToBytes("datagram")));
  pipeline_.Hold(false);
  const std::size_t received = pipeline_.WaitUntilQuiet();
  // The test means something only if the buffer really overflowed. If all 60001 arrived, there are
  // no drops to count.
  ASSERT_LT(received, static_cast<std::size_t>(sent) + 1) << "nothing was dropped: the buffer held them all";
  // The system's count comes with the next datagram it queues.
  ASSERT_TRUE(sender_.SendTo(RawTrapListener::kTrapPort, ToBytes("last")));
  ASSERT_TRUE(pipeline_.WaitForCount(received + 1));
  // Everything sent before "last" is 60000 plus the first. Whatever of that did not arrive was
  // dropped: if 1000 were received, 59001 must be counted. The listener's own count includes
  // "last" as well, hence received + 1.
  EXPECT_EQ(counters.kernelDrops.load() - dropsBefore, static_cast<std::uint64_t>(sent) + 1 - received);
  EXPECT_EQ(counters.rawDatagrams.load() - readBefore, received + 1);
}

TEST_F(RawListenerTest, TakenPortGivesExactlyOneMessageBoxAndNoTraps) {
  UdpSocket holder;
  ASSERT_TRUE(holder.Bind(RawTrapListener::kTrapPort));
  // Starting succeeds even though the port is taken, because the bind is tried on the listener's
  // thread. The failure shows only in the prompt.
  ASSERT_TRUE(listener_.StartListening());
  listener_.StopListening();  // returns once the thread has ended by itself

  auto shown = prompts();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "Sentrel Manager Failed to bind Port(162)already in use");
  EXPECT_EQ(shown[0].caption, "QRX Sentrel Manager");
  EXPECT_EQ(shown[0].type, MB_OK | MB_SERVICE_NOTIFICATION);
  // Pins the number as well as the names. MB_OK adds nothing to it, so the value is that of the
  // service flag alone.
  EXPECT_EQ(shown[0].type, 0x00200000u);

  // The port still belongs to the first socket: a trap sent now reaches it and not the pipeline.
  ASSERT_TRUE(sender_.SendTo(RawTrapListener::kTrapPort, ToBytes("trap")));
  Bytes received;
  ASSERT_TRUE(holder.Receive(&received));
  EXPECT_EQ(received, ToBytes("trap"));
  EXPECT_TRUE(pipeline_.datagrams().empty());
}

TEST_F(RawListenerTest, StopRightAfterStartEndsTheThreadAndFreesThePort) {
  ASSERT_TRUE(listener_.StartListening());
  // There is deliberately no wait for the bind, so the stop can meet the thread at any point of
  // its start and still has to end it.
  listener_.StopListening();
  EXPECT_EQ(listener_.threadId(), 0u);
  listener_.StopListening();  // a second stop has nothing to do
  UdpSocket next;
  // A successful bind to the same port shows that the listener's socket was closed by the time
  // StopListening returned.
  EXPECT_TRUE(next.Bind(RawTrapListener::kTrapPort));
}

TEST_F(RawListenerTest, StopWaitsForTheDatagramInsideThePipeline) {
  StartAndWaitUntilBound();
  pipeline_.Hold(true);
  ASSERT_TRUE(sender_.SendTo(RawTrapListener::kTrapPort, ToBytes("slow")));
  ASSERT_TRUE(pipeline_.WaitForCount(1));

  // The flag is atomic because the stopping thread sets it while the test reads it. The struct
  // lives on the test's stack, so that thread has to end before the test returns.
  struct Stop {
    RawTrapListener* listener;
    std::atomic<bool> done{false};
  } stop{&listener_};
  // StopListening is expected to block, so it runs on a thread of its own and leaves the test free
  // to release the pipeline. The lambda captures nothing, as a thread function must be a plain
  // function pointer, and gets its state through p.
  HANDLE stopper = CreateThread(
      nullptr, 0,
      [](void* p) -> DWORD {
        auto* s = static_cast<Stop*>(p);
        s->listener->StopListening();
        s->done = true;
        return 0;
      },
      &stop, 0, nullptr);
  ASSERT_NE(stopper, nullptr);
  // The timeout is the expected result: 200 ms later the stop is still waiting and the datagram is
  // still inside the pipeline.
  EXPECT_EQ(WaitForSingleObject(stopper, 200), WAIT_TIMEOUT);
  EXPECT_FALSE(stop.done);
  EXPECT_EQ(pipeline_.inside(), 1);

  pipeline_.Hold(false);
  // Once the hold is lifted the stop completes, and inside() at 0 shows that the call into the
  // pipeline had returned before StopListening did.
  ASSERT_EQ(WaitForSingleObject(stopper, 5000), WAIT_OBJECT_0);
  CloseHandle(stopper);
  EXPECT_TRUE(stop.done);
  EXPECT_EQ(pipeline_.inside(), 0);
  EXPECT_EQ(pipeline_.datagrams().size(), 1u);
}

TEST_F(RawListenerTest, ASecondListenerServesAfterTheFirstStopped) {
  StartAndWaitUntilBound();
  // The first listener has to give up port 162 before the second can bind it. It also makes the
  // later wait for the port refer to the new listener.
  listener_.StopListening();

  RecordingPipeline second;
  RawTrapListener next(&second);
  ASSERT_TRUE(next.StartListening());
  ASSERT_TRUE(WaitForPort162Bound());
  ASSERT_TRUE(sender_.SendTo(RawTrapListener::kTrapPort, ToBytes("again")));
  ASSERT_TRUE(second.WaitForCount(1));
  EXPECT_EQ(second.datagrams(), std::vector<Bytes>{ToBytes("again")});
  // Stopped before the checks, so no thread is using the second pipeline when both local objects
  // go out of scope. The fixture's own pipeline must have stayed empty.
  next.StopListening();
  EXPECT_TRUE(pipeline_.datagrams().empty());
  EXPECT_TRUE(prompts().empty());
}

}  // namespace
