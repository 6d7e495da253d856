// Reading a soak run's alert journal back through the journal reader, in chunks of whole
// lines so a journal of a million records never has to be in memory at once, and checking
// every record against the traps that were sent.
#pragma once

#include "trap_factory.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sentrel::soak {

struct JournalExpectation {
  std::uint32_t firstSequence = 0;
  std::uint64_t count = 0;
  // Traps may be missing (a receiver was killed with datagrams still queued), but none
  // twice and none out of order.
  bool gapsAllowed = false;
  // The source address every valid record must show (the trap's agent address, which the
  // captured trap gives as 192.0.2.10); empty: any.
  std::string sourceAddress = "192.0.2.10";
};

struct JournalCheck {
  std::uint64_t records = 0;           // whole records the reader gave
  std::uint64_t validRecords = 0;      // records of valid traps in the expected range
  std::uint64_t malformedRecords = 0;  // records made from a datagram broken on purpose
  std::uint64_t skippedLines = 0;      // lines the reader skipped (not whole records)
  std::uint64_t tornTail = 0;          // of those, a last line without its newline
  std::uint64_t corrupt = 0;           // records whose members differ from what was sent
  std::uint64_t duplicates = 0;
  std::uint64_t outOfOrder = 0;
  std::uint64_t missing = 0;
  std::vector<std::string> problems;   // the first few, for the report

  // Every expected trap exactly once, in order, nothing corrupt; skipped lines are judged
  // by the caller.
  bool Sound(bool gapsAllowed) const {
    return corrupt == 0 && duplicates == 0 && outOfOrder == 0 && (gapsAllowed || missing == 0);
  }
};

JournalCheck CheckJournal(const std::string& path, const TrapFactory& factory, const JournalExpectation& expected);

// Newlines in the file from offset on; offset moves to the end of what was read. For
// following a journal while it grows.
std::uint64_t CountNewLines(const std::string& path, std::uint64_t& offset);

}  // namespace sentrel::soak
