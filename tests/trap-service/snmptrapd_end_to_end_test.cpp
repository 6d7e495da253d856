// Real SNMPv1 traps from net-snmp's snmptrap, through snmptrapd on port 162 (in this
// test's private network namespace), the shipped conf lines, sentrel-trap-relay and the
// trap-service listener, filtered by a real enterpriseOID.txt.
#include "support/logged_child_process.h"
#include "trap_service_fixture.h"
#include "traps/trap_listener_holder.h"
#include "traps/trap_service_listener.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using sentrel::testing::RecordedTrap;
using sentrel::testing::RecordingPipeline;
using sentrel::testing::TrapServiceEnvironment;

using Child = sentrel::testing::LoggedChildProcess;

// A file that cannot be opened yields an empty string, so callers notice a missing file through
// their own checks on the text.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The search resumes after the inserted text, so a replacement that contains the searched text is
// not expanded again. The searched text must not be empty, or the loop would never end.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// snmptrapd listens once 127.0.0.1:162 shows in this namespace's UDP table.
bool WaitForPort162(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // The table prints ports as four hexadecimal digits, and 162 is 00A2. The colon and the space
    // tie the match to a whole port field.
    if (ReadFile("/proc/net/udp").find(":00A2 ") != std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// 46 bytes of PET data.
const char* kPetHex =
    "00112233445566778899AABBCCDDEEFF"
    "0102030405060708090A0B0C0D0E0F10"
    "1112131415161718191A1B1C1DFE";

class SnmptrapdEndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    const char* source = std::getenv("SENTREL_SOURCE_DIR");
    if (source == nullptr) source = SENTREL_TEST_SOURCE_DIR;
    // The relay is built beside this test, in the build's bin directory.
    std::string relay = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "sentrel-trap-relay").string();
    // A fatal failure in SetUp keeps the test body from running, so a missing program is reported
    // here and not as a timeout later.
    ASSERT_EQ(::access(relay.c_str(), X_OK), 0) << relay;
    ASSERT_EQ(::access("/usr/sbin/snmptrapd", X_OK), 0);

    environment_.EnableTrapService();
    environment_.SetHomeWithDrive('C');
    // The second entry is in capitals while the trap's enterprise is expected back in lower case,
    // so the test also covers matching without regard to case.
    environment_.WriteListFile(".iso.org.dod.internet.private.enterprises.3183.1.1\r\n"
                               ".ISO.ORG.DOD.INTERNET.PRIVATE.ENTERPRISES.9.9\r\n");

    std::string conf = ReadFile(std::string(source) + "/resources/snmptrapd.conf");
    // Catches an unreadable or changed conf file before the paths in it are replaced.
    ASSERT_NE(conf.find("traphandle default"), std::string::npos);
    ReplaceAll(conf, "/usr/lib/qrxsentrel/sentrel-trap-relay", relay);
    ReplaceAll(conf, "/run/qrxsentrel/trap-relay.sock", environment_.socketPath());
    confPath_ = environment_.home() + "/snmptrapd.conf";
    std::ofstream(confPath_) << conf;
    logPath_ = environment_.home() + "/snmptrapd.log";
  }

  // Kept out of SetUp so that the test can start its listener before snmptrapd is able to run the
  // relay.
  void StartSnmptrapd() {
    // The -f option keeps snmptrapd in the foreground, so the child's process id stays that of the
    // daemon and ending the child ends it. The empty -m loads no MIB files.
    snmptrapd_ = std::make_unique<Child>(
        std::vector<std::string>{"/usr/sbin/snmptrapd", "-f", "-C", "-c", confPath_, "-Lf", logPath_, "-m", "",
                                 "udp:127.0.0.1:162"},
        environment_.home() + "/snmptrapd.out",
        std::vector<std::string>{"SNMP_PERSISTENT_DIR=" + environment_.home() + "/persist"});
    ASSERT_TRUE(snmptrapd_->started());
    ASSERT_TRUE(WaitForPort162(10s)) << ReadFile(logPath_);
  }

  void SendTrap(const std::vector<std::string>& arguments) {
    std::vector<std::string> command{"snmptrap", "-m", "", "-v", "1"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    Child sender(command, environment_.home() + "/snmptrap.out");
    ASSERT_TRUE(sender.started());
    // This is the raw wait status, which is 0 only for a normal exit with code 0. For a v1 trap
    // that means sent, not received, since such traps are not acknowledged.
    int status = -1;
    ASSERT_TRUE(sender.Wait(10s, &status));
    ASSERT_EQ(status, 0) << ReadFile(environment_.home() + "/snmptrap.out");
  }

  TrapServiceEnvironment environment_;
  std::string confPath_;
  std::string logPath_;
  // Declared last and so destroyed first: the daemon is ended before environment_, whose home
  // directory holds its conf and log, goes away.
  std::unique_ptr<Child> snmptrapd_;
};

TEST_F(SnmptrapdEndToEnd, ListedTrapsReachThePipelineWithTheirFields) {
  // Declared before the holder so that it outlives it, since the listener is given a pointer to
  // this pipeline.
  RecordingPipeline pipeline;
  TrapListenerHolder holder;
  auto* listener = dynamic_cast<TrapServiceListener*>(holder.CreateListener(&pipeline));
  ASSERT_NE(listener, nullptr);
  ASSERT_TRUE(holder.StartListener());
  StartSnmptrapd();

  // After the destination come enterprise, agent address, generic code, specific code and up time,
  // then the binding as name, type and value.
  SendTrap({"-c", "public", "127.0.0.1:162", ".1.3.6.1.4.1.3183.1.1", "10.9.8.7", "6", "1081091", "12345",
            ".1.3.6.1.4.1.3183.1.1.1", "x", kPetHex});
  // Not on the list.
  SendTrap({"-c", "public", "127.0.0.1:162", ".1.3.6.1.4.1.9999", "10.9.8.7", "6", "1", "1",
            ".1.3.6.1.4.1.3183.1.1.1", "x", kPetHex});
  // A community snmptrapd does not let run the relay.
  SendTrap({"-c", "private", "127.0.0.1:162", ".1.3.6.1.4.1.3183.1.1", "10.9.8.7", "6", "1", "1",
            ".1.3.6.1.4.1.3183.1.1.1", "x", kPetHex});
  SendTrap({"-c", "public", "127.0.0.1:162", ".1.3.6.1.4.1.9.9", "10.9.8.7", "6", "5", "3000000000",
            ".1.3.6.1.2.1.1.1.0", "s", "up"});
  SendTrap({"-c", "public", "127.0.0.1:162", ".1.3.6.1.4.1.3183.1.1", "10.9.8.7", "3", "0", "7"});

  // Five traps are sent and three expected. The two unwanted ones go out before the last two, so
  // one that slipped through would be likely to upset the checks by position below.
  std::vector<RecordedTrap> traps = pipeline.WaitFor(3, 15s);
  ASSERT_EQ(traps.size(), 3u) << ReadFile(logPath_);

  const RecordedTrap& pet = traps[0];
  EXPECT_EQ(pet.version, "1.0");
  EXPECT_EQ(pet.community, "public");
  EXPECT_EQ(pet.enterprise, ".iso.org.dod.internet.private.enterprises.3183.1.1");
  EXPECT_EQ(pet.sourceAddress, "127.0.0.1");  // the sender, not the agent address 10.9.8.7
  EXPECT_EQ(pet.genericTrap, 6);
  // Most significant byte first: 1081091 is 0x00107F03, and the time 12345 below is 0x00003039.
  EXPECT_EQ(pet.specificTrap, (std::array<BYTE, 4>{0x00, 0x10, 0x7F, 0x03}));
  EXPECT_EQ(pet.timeStamp, (std::array<BYTE, 4>{0x00, 0x00, 0x30, 0x39}));
  EXPECT_EQ(pet.firstBindingName, ".iso.org.dod.internet.private.enterprises.3183.1.1.1");
  std::array<BYTE, kPetDataSize> expectedPet{};
  for (std::size_t i = 0; i < expectedPet.size(); ++i) {
    // Takes two digits per byte, so i = 2 reads "22" and gives 0x22. kPetHex must hold at least
    // twice kPetDataSize digits.
    expectedPet[i] = static_cast<BYTE>(std::stoi(std::string(kPetHex + 2 * i, 2), nullptr, 16));
  }
  EXPECT_EQ(pet.petData, expectedPet);

  const RecordedTrap& listed = traps[1];
  EXPECT_EQ(listed.enterprise, ".iso.org.dod.internet.private.enterprises.9.9");
  EXPECT_EQ(listed.specificTrap, (std::array<BYTE, 4>{0, 0, 0, 5}));
  // 3000000000 is 0xB2D05E00, above the signed 32-bit maximum, so the time must be carried as
  // unsigned.
  EXPECT_EQ(listed.timeStamp, (std::array<BYTE, 4>{0xB2, 0xD0, 0x5E, 0x00}));
  EXPECT_EQ(listed.firstBindingName, ".iso.org.dod.internet.mgmt.mib-2.1.1.0");
  // The remaining elements are zero, so a value shorter than the PET data must arrive padded with
  // zeros.
  std::array<BYTE, kPetDataSize> shortValue{'u', 'p'};
  EXPECT_EQ(listed.petData, shortValue);

  const RecordedTrap& linkUp = traps[2];
  EXPECT_EQ(linkUp.enterprise, ".iso.org.dod.internet.private.enterprises.3183.1.1");
  EXPECT_EQ(linkUp.genericTrap, 3);
  EXPECT_EQ(linkUp.specificTrap, (std::array<BYTE, 4>{}));
  // A trap without bindings still reaches the pipeline, with no binding name rather than an empty
  // one.
  EXPECT_EQ(linkUp.firstBindingName, std::nullopt);

  listener->StopListening();
}

}  // namespace
