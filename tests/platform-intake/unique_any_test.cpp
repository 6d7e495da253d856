// UniqueAny, the owner of every kind of handle: each handle closed exactly once, by
// whichever owner holds it last, and never the empty value.
#include "platform/handles.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<int> closed;

struct RecordingCloser {
  void operator()(int handle) const { closed.push_back(handle); }
};
using UniqueTestHandle = sentrel::platform::UniqueAny<int, RecordingCloser, -1>;

class UniqueAnyTest : public ::testing::Test {
 protected:
  void SetUp() override { closed.clear(); }
};

TEST_F(UniqueAnyTest, ClosesWhatItHoldsOnceAndNeverTheEmptyValue) {
  { UniqueTestHandle empty; }
  EXPECT_TRUE(closed.empty());
  { UniqueTestHandle held(0); }
  EXPECT_EQ(closed, std::vector<int>{0});
}

TEST_F(UniqueAnyTest, AMoveHandsOverTheHandleAndAnAssignmentClosesTheOldOne) {
  UniqueTestHandle a(3);
  UniqueTestHandle b(std::move(a));
  EXPECT_FALSE(a);
  EXPECT_EQ(b.get(), 3);
  UniqueTestHandle c(4);
  c = std::move(b);
  EXPECT_EQ(closed, std::vector<int>{4});
  EXPECT_EQ(c.get(), 3);
}

TEST_F(UniqueAnyTest, PutClosesTheOldHandleAndReleaseGivesItAway) {
  UniqueTestHandle h(5);
  *h.put() = 6;
  EXPECT_EQ(closed, std::vector<int>{5});
  EXPECT_EQ(h.release(), 6);
  EXPECT_FALSE(h);
  h.reset(7);
  h.reset();
  EXPECT_EQ(closed, (std::vector<int>{5, 7}));
}

}  // namespace
