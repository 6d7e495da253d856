// `sentrel-console status`: fetches the receiver's metrics and prints them as a table.
#pragma once

#include <string>

// address: "HOST:PORT", or empty for the receiver's configured metrics address.
int RunStatus(const std::string& address);
