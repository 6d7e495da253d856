// ChildProcess: the D-Bus tests' name for a program started with pipes on its standard
// streams, read line by line with a deadline.
#pragma once

#include "support/piped_child_process.h"

namespace sentrel::testing {

using ChildProcess = PipedChildProcess;

}  // namespace sentrel::testing
