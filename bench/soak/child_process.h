// ChildProcess: the harness's name for a program started with pipes on its standard input
// and output and its standard error in a file, read line by line with a deadline.
#pragma once

#include "support/piped_child_process.h"

namespace sentrel::soak {

using ChildProcess = ::sentrel::testing::PipedChildProcess;

}  // namespace sentrel::soak
