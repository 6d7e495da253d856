// test-e2e's entry: runs the tests; a scenario's child ends without static destruction.
#include "e2e/scenario_process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  if (std::getenv(sentrel::e2e::kScenarioVariable) != nullptr) {
    // The manager's listener and viewer threads still run and use the registry, the
    // components and the prompt layer; no destructor may pull those from under them.
    std::fflush(nullptr);
    std::_Exit(result);
  }
  return result;
}
