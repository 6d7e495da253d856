// The main of a Windows test program built from the POSIX build's test sources that leaves
// out the tests of behaviour where the system and the POSIX layer differ. The excluded
// names (a GoogleTest negative filter, "A.B:C.D") come from SENTREL_WINDOWS_EXCLUDED_TESTS;
// the CMake file says for each why.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::GTEST_FLAG(filter) += std::string(":-") + SENTREL_WINDOWS_EXCLUDED_TESTS;
  return RUN_ALL_TESTS();
}
