// The receiver as the console reaches it: QRXSentrelMgr created out of process.
#pragma once

#include "manager/interfaces.h"
#include "platform/com_ptr.h"

// The receiver's IQRXSentrelMgr; on failure prints the console's "no receiver" error (with
// the reason) to stderr and gives an empty pointer.
sentrel::platform::ComPtr<IQRXSentrelMgr> ConnectToReceiver();
