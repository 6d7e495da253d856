// Reading a datagram typed as hex on the command line ("30 82 00 6B ...", spaces optional).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// Pairs of hex digits, upper or lower case; whitespace may stand between any two pairs.
// nullopt for any other character or an odd digit count.
std::optional<std::vector<uint8_t>> ParseHexBytes(std::string_view text);
