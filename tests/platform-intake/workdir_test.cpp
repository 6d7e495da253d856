// The working drive and directory: drive letters in either case, both separators,
// relative paths, buffer limits, and restoring what was there.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/workdir.h"

namespace {

namespace fs = std::filesystem;

// A temporary tree /tmp/.../intake-workdir-XXXX/sub, and the process's drive and
// directory put back afterwards.
class WorkdirTest : public ::testing::Test {
 protected:
  // The drive and directory are read first, before any test body can move them, because both
  // belong to the whole process and outlive the fixture.
  void SetUp() override {
    savedDrive_ = sentrel::platform::CurrentDrive();
    savedDirectory_ = fs::current_path();
    // mkdtemp: test processes run side by side and must never share the tree.
    std::string pattern = (fs::temp_directory_path() / "intake-workdir-XXXXXX").string();
    // mkdtemp replaces the X's inside the given buffer, so it needs writable text, and pattern
    // holds the real directory name only after this call. root_ is therefore taken from it on the
    // next line.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "sub" / "deeper");
  }
  // The process leaves the tree before remove_all deletes it, so no later test starts in a
  // directory that no longer exists.
  void TearDown() override {
    sentrel::platform::ChangeDrive(savedDrive_);
    fs::current_path(savedDirectory_);
    fs::remove_all(root_);
  }
  // Puts the drive letter and a colon in front of the native path, then swaps each slash for the
  // given separator: /tmp/x with 'C' and a backslash becomes C:\tmp\x. Passing '/' as separator
  // leaves the slashes as they are.
  std::string Windows(const fs::path& p, char drive, char separator) const {
    std::string text = std::string(1, drive) + ":" + p.string();
    for (char& c : text) {
      if (c == '/') c = separator;
    }
    return text;
  }
  int savedDrive_ = 0;
  fs::path savedDirectory_;
  fs::path root_;
};

TEST_F(WorkdirTest, EveryFormOfAPathNamesTheSameDirectory) {
  struct Row {
    const char* name;
    std::string path;
  } rows[] = {
      {"upper drive, backslashes", Windows(root_ / "sub", 'C', '\\')},
      {"lower drive, slashes", Windows(root_ / "sub", 'c', '/')},
      {"other drive", Windows(root_ / "sub", 'd', '\\')},
      {"no drive", Windows(root_ / "sub", 'C', '\\').substr(2)},
  };
  // The row with drive d expects the same directory as those with drive C: the letter does not
  // select a separate tree.
  for (const Row& row : rows) {
    // Each row starts from root_ again. Without this a row whose change did nothing would still
    // find itself in sub, left there by the row before.
    fs::current_path(root_);
    ASSERT_EQ(sentrel::platform::ChangeDirectory(row.path.c_str()), 0) << row.name;
    EXPECT_EQ(fs::current_path(), root_ / "sub") << row.name;
  }
  // Relative paths are resolved against the current directory: from root_ to sub/deeper, then one
  // level up to sub.
  fs::current_path(root_);
  ASSERT_EQ(sentrel::platform::ChangeDirectory("sub\\deeper"), 0);
  EXPECT_EQ(fs::current_path(), root_ / "sub" / "deeper");
  ASSERT_EQ(sentrel::platform::ChangeDirectory(".."), 0);
  EXPECT_EQ(fs::current_path(), root_ / "sub");
}

// A failed change returns -1, sets errno to ENOENT and leaves the directory where it was, so a
// caller can go on without restoring anything. A null path is refused with -1 too.
TEST_F(WorkdirTest, MissingDirectoryFailsAndChangesNothing) {
  fs::current_path(root_);
  EXPECT_EQ(sentrel::platform::ChangeDirectory(Windows(root_ / "absent", 'C', '\\').c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(fs::current_path(), root_);
  EXPECT_EQ(sentrel::platform::ChangeDirectory(nullptr), -1);
}

// The valid numbers are 1 for A to 26 for Z. The numbers just outside, 0 and 27, are refused and
// leave the last good choice, 26, current.
TEST_F(WorkdirTest, DrivesAreNumberedFromOneAndStartAtC) {
  EXPECT_EQ(sentrel::platform::ChangeDrive(1), 0);
  EXPECT_EQ(sentrel::platform::CurrentDrive(), 1);
  EXPECT_EQ(sentrel::platform::ChangeDrive(26), 0);
  EXPECT_EQ(sentrel::platform::CurrentDrive(), 26);
  EXPECT_EQ(sentrel::platform::ChangeDrive(0), -1);
  EXPECT_EQ(sentrel::platform::ChangeDrive(27), -1);
  EXPECT_EQ(sentrel::platform::CurrentDrive(), 26);
  EXPECT_EQ(savedDrive_, 3);  // nothing in this program changes it for good
}

TEST_F(WorkdirTest, DirectoryTextCarriesTheDriveLetterAndBackslashes) {
  fs::current_path(root_ / "sub");
  char buffer[512];
  // The drive number only picks the letter in the answer: 3 gives C and 4 gives D for the same
  // directory, without either being made current first.
  ASSERT_NE(sentrel::platform::DriveDirectory(3, buffer, sizeof buffer), nullptr);
  EXPECT_EQ(std::string(buffer), Windows(root_ / "sub", 'C', '\\'));
  ASSERT_NE(sentrel::platform::DriveDirectory(4, buffer, sizeof buffer), nullptr);
  EXPECT_EQ(buffer[0], 'D');
  // Number 0 stands for the current drive, so after changing to 5 the text starts with E.
  sentrel::platform::ChangeDrive(5);
  ASSERT_NE(sentrel::platform::DriveDirectory(0, buffer, sizeof buffer), nullptr);
  EXPECT_EQ(buffer[0], 'E');

  // The length includes the terminating null. A buffer of exactly expected.size() is one char
  // short and gives null with ERANGE, while one char more is enough.
  std::string expected = Windows(root_ / "sub", 'C', '\\');
  EXPECT_EQ(sentrel::platform::DriveDirectory(3, buffer, static_cast<int>(expected.size())), nullptr);
  EXPECT_EQ(errno, ERANGE);
  EXPECT_NE(sentrel::platform::DriveDirectory(3, buffer, static_cast<int>(expected.size() + 1)), nullptr);
  EXPECT_EQ(sentrel::platform::DriveDirectory(27, buffer, sizeof buffer), nullptr);

  // With no buffer the function allocates the text itself. A length of 0 is refused there, and the
  // caller must release the result with free.
  EXPECT_EQ(sentrel::platform::DriveDirectory(3, nullptr, 0), nullptr);
  char* allocated = sentrel::platform::DriveDirectory(3, nullptr, 1);  // more than asked for when needed
  ASSERT_NE(allocated, nullptr);
  EXPECT_EQ(std::string(allocated), expected);
  std::free(allocated);
}

TEST_F(WorkdirTest, RememberChangeAndRestoreReturnsToTheStart) {
  fs::current_path(root_ / "sub" / "deeper");
  // The current directory is shared by all threads, so the lock is held over the whole remember,
  // change and restore sequence, not around single calls.
  std::lock_guard lock(sentrel::platform::WorkingDirectoryLock());
  int drive = sentrel::platform::CurrentDrive();
  char saved[512];
  ASSERT_NE(sentrel::platform::DriveDirectory(drive, saved, sizeof saved), nullptr);

  std::string home = Windows(root_, 'q', '/');
  // The lower-case letter is turned into a drive number: 'q' - 'a' + 1 is 17. The directory then
  // goes in without its drive prefix, so the two calls each set their own half.
  ASSERT_EQ(sentrel::platform::ChangeDrive(home[0] - 'a' + 1), 0);
  ASSERT_EQ(sentrel::platform::ChangeDirectory(home.substr(home.find(':') + 1).c_str()), 0);
  EXPECT_EQ(fs::current_path(), root_);
  EXPECT_EQ(sentrel::platform::CurrentDrive(), 17);

  // The drive goes back first, then the directory, whose saved text still carries its drive
  // letter. Both are checked, since either could be left behind.
  ASSERT_EQ(sentrel::platform::ChangeDrive(drive), 0);
  ASSERT_EQ(sentrel::platform::ChangeDirectory(saved), 0);
  EXPECT_EQ(sentrel::platform::CurrentDrive(), drive);
  EXPECT_EQ(fs::current_path(), root_ / "sub" / "deeper");
}

TEST(NativePath, WindowsPathsMapToTheFilesystemRoot) {
  struct Row {
    const char* windows;
    const char* native;
  } rows[] = {
      {"C:\\opt\\qrxsentrel", "/opt/qrxsentrel"},
      {"c:/opt/qrxsentrel", "/opt/qrxsentrel"},
      {"Z:\\jre\\bin\\javaw", "/jre/bin/javaw"},
      {"\\opt\\x", "/opt/x"},
      {"relative\\dir", "relative/dir"},
      {"C:", "."},
      {"C:\\", "/"},
      {"javaw", "javaw"},
      {"1:\\x", "1:/x"},
  };
  // A prefix is dropped only when it is a letter and a colon, so 1:\x keeps its 1: and merely has
  // its separator turned. What is left decides between relative and absolute: "C:" alone becomes
  // ".", while "C:\" becomes the root.
  for (const Row& row : rows) EXPECT_EQ(sentrel::platform::NativePath(row.windows), row.native) << row.windows;
}

}  // namespace
