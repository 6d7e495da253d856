// The journal check: whole records only, each compared member by member with the first
// valid record (all valid traps decode alike but for their GUID and time of receipt).
#include "journal_check.h"

#include "components/com/journal_reader.h"

#include <cstdio>
#include <fstream>

namespace sentrel::soak {
namespace {

// A line longer than this is no obstacle: CheckJournal keeps reading chunks into its buffer until
// a newline turns up.
constexpr std::size_t kChunkBytes = 16 << 20;
// Limits the report texts only. The counters in JournalCheck go on past it, so they, not the
// number of problems, tell how much went wrong.
constexpr std::size_t kMaxProblems = 8;
constexpr std::size_t kMembers = 24;  // receivedAt and the 23 strings of an alert

void Note(JournalCheck& check, const std::string& problem) {
  if (check.problems.size() < kMaxProblems) check.problems.push_back(problem);
}

// Takes exactly eight upper-case digits, so the shifts cannot push a digit out of 32 bits:
// "0000001F" gives 31, while "1F" and "0000001f" are refused. On a bad digit value holds what was
// read so far, so callers use it only after true.
bool ParseHex32(std::string_view text, std::uint32_t& value) {
  if (text.size() != 8) return false;
  value = 0;
  for (char c : text) {
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return false;
    value = (value << 4) | static_cast<std::uint32_t>(digit);
  }
  return true;
}

// Keeps references to the factory and the expectation, so both must outlive it. Feed it records in
// file order, since the order check compares each one with the last accepted, and call Finish
// after the last.
class Checker {
 public:
  Checker(const TrapFactory& factory, const JournalExpectation& expected)
      : factory_(factory), expected_(expected), seen_(expected.count, false) {}

  // The tests run from identity to content to position, and the first that fails decides the
  // counter. Only a late record is counted twice, as out of order and as valid.
  void Record(const components::JournalRecord& record, std::uint64_t lineNumber) {
    ++check_.records;
    const std::string* guid = record.Find("GUID");
    // A GUID has 36 characters. The first 24 are shared by the run's traps, the next 4 are the
    // marker and the last 8 the sequence number in hex, hence the offsets 24 and 28 below.
    const std::string validPrefix = factory_.ValidGuid(0).substr(0, 24);
    if (guid == nullptr || guid->size() != 36 || guid->compare(0, 24, validPrefix) != 0) {
      ++check_.corrupt;
      Note(check_, "line " + std::to_string(lineNumber) + ": GUID " + (guid ? *guid : "missing"));
      return;
    }
    const std::string marker = guid->substr(24, 4);
    if (marker == TrapFactory::kMalformedMarker) {
      ++check_.malformedRecords;
      return;
    }
    std::uint32_t sequence = 0;
    if (marker != TrapFactory::kValidMarker || !ParseHex32(std::string_view(*guid).substr(28), sequence)) {
      ++check_.corrupt;
      Note(check_, "line " + std::to_string(lineNumber) + ": GUID " + *guid);
      return;
    }
    if (!SameAsReference(record, lineNumber)) return;
    // The subtraction wraps in 32 bits, so one comparison covers both ends of the range: with
    // firstSequence 10 and count 5, sequence 12 gives index 2, and sequence 9 gives 4294967295,
    // which is refused like 15.
    const std::uint64_t index = static_cast<std::uint32_t>(sequence - expected_.firstSequence);
    if (index >= expected_.count) {
      ++check_.corrupt;
      Note(check_, "line " + std::to_string(lineNumber) + ": sequence " + std::to_string(sequence) + " was not sent");
      return;
    }
    // Returns before last_ is touched, so a repeated record is not reported as out of order too
    // and does not disturb the order check of the next one.
    if (seen_[index]) {
      ++check_.duplicates;
      Note(check_, "line " + std::to_string(lineNumber) + ": sequence " + std::to_string(sequence) + " again");
      return;
    }
    seen_[index] = true;
    // Compares with the record just before, not with the highest so far: indexes 5, 9, 7, 8 count
    // one step back (7 after 9), and 8 after 7 is in order again.
    if (any_ && index < last_) {
      ++check_.outOfOrder;
      Note(check_, "line " + std::to_string(lineNumber) + ": sequence " + std::to_string(sequence) + " after " +
                       std::to_string(expected_.firstSequence + last_));
    }
    any_ = true;
    last_ = index;
    ++check_.validRecords;
  }

  void Skipped(const std::string& warning, bool torn) {
    ++check_.skippedLines;
    if (torn) ++check_.tornTail;
    Note(check_, warning);
  }

  // The missing total is filled in even where gaps are allowed, so the caller can report the loss;
  // only the problem text is held back then.
  JournalCheck Finish() {
    for (bool s : seen_) check_.missing += s ? 0 : 1;
    if (check_.missing != 0 && !expected_.gapsAllowed) {
      for (std::uint64_t i = 0; i < seen_.size(); ++i) {
        if (!seen_[i]) {
          Note(check_, "first missing sequence " + std::to_string(expected_.firstSequence + i));
          break;
        }
      }
    }
    return check_;
  }

 private:
  // Members other than the time of receipt, the GUID and (when any may do) the source
  // must be those of the first valid record; its own must be the expected ones.
  bool SameAsReference(const components::JournalRecord& record, std::uint64_t lineNumber) {
    // The member count has to be settled first, because the loop below indexes the record and the
    // reference up to kMembers.
    bool sound = record.members.size() == kMembers;
    const std::string* source = record.Find("sourceAddress");
    if (source == nullptr || (!expected_.sourceAddress.empty() && *source != expected_.sourceAddress)) sound = false;
    // The first record has nothing to be compared with, so two of its members are tested directly.
    // If it fails, reference_ stays empty and the next record is tried in its place.
    if (sound && !reference_) {
      const std::string* sensor = record.Find("Sensor Type");
      const std::string* enterprise = record.Find("enterprise");
      sound = sensor != nullptr && *sensor == "Temperature" && enterprise != nullptr && !enterprise->empty();
      if (sound) reference_ = record;
    } else if (sound) {
      for (std::size_t i = 0; i < kMembers && sound; ++i) {
        const auto& [name, value] = record.members[i];
        // Names are compared before the exempt members are passed over, so even those must stand
        // at the same position as in the reference.
        if (name != reference_->members[i].first) sound = false;
        if (name == "receivedAt" || name == "GUID" || name == "sourceAddress") continue;
        if (value != reference_->members[i].second) sound = false;
      }
    }
    if (!sound) {
      ++check_.corrupt;
      Note(check_, "line " + std::to_string(lineNumber) + ": members differ from the trap sent");
    }
    return sound;
  }

  const TrapFactory& factory_;
  const JournalExpectation& expected_;
  std::vector<bool> seen_;
  std::optional<components::JournalRecord> reference_;
  JournalCheck check_;
  bool any_ = false;
  std::uint64_t last_ = 0;
};

}  // namespace

JournalCheck CheckJournal(const std::string& path, const TrapFactory& factory, const JournalExpectation& expected) {
  Checker checker(factory, expected);
  std::ifstream in(path, std::ios::binary);
  std::string pending;
  std::string chunk(kChunkBytes, '\0');
  std::uint64_t linesBefore = 0;
  for (;;) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const std::size_t got = static_cast<std::size_t>(in.gcount());
    // Only an empty read counts as the end. A short last read is handled as an ordinary chunk, and
    // one more pass then takes what is left without a newline. A file that cannot be opened ends
    // at once, with every expected trap missing.
    const bool end = got == 0;
    pending.append(chunk.data(), got);
    // The reader takes whole lines; the last chunk may end in a line without its newline.
    const std::size_t cut = end ? pending.size() : pending.rfind('\n');
    // Cannot skip the end of the file: there cut is the size of pending, never npos.
    if (cut == std::string::npos) continue;
    // With "a\nb\ncd" pending, cut is 3, whole is the first 4 bytes and "cd" waits for the next
    // chunk.
    const std::string_view whole(pending.data(), end ? cut : cut + 1);
    components::JournalContents contents = components::ReadJournalText(whole);
    std::uint64_t lineNumber = linesBefore;
    std::size_t at = 0;
    for (const components::JournalEntry& entry : contents.entries) {
      // Line numbers for the report: count the newlines up to this entry.
      const std::size_t offset = static_cast<std::size_t>(entry.line.data() - whole.data());
      // at carries on from entry to entry, so each byte is looked at once; this relies on the
      // entries coming in file order.
      for (; at < offset; ++at) lineNumber += whole[at] == '\n' ? 1 : 0;
      checker.Record(entry.record, lineNumber + 1);
    }
    // A torn line is known only by the words "cut short" in the reader's warning, so a change of
    // that wording would leave tornTail at 0.
    for (const std::string& warning : contents.warnings) {
      checker.Skipped("after line " + std::to_string(linesBefore) + " of the file, chunk " + warning,
                      warning.find("cut short") != std::string::npos);
    }
    for (char c : whole) linesBefore += c == '\n' ? 1 : 0;
    // The views in whole and in the entries point into pending, so the erase has to wait until
    // nothing uses them.
    pending.erase(0, whole.size());
    if (end) break;
  }
  return checker.Finish();
}

// A file that does not exist yet gives 0 and leaves offset alone, so polling can begin before the
// journal is created. A half-written line moves offset too; its newline is counted by the call
// that reads it.
std::uint64_t CountNewLines(const std::string& path, std::uint64_t& offset) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return 0;
  in.seekg(static_cast<std::streamoff>(offset));
  std::uint64_t lines = 0;
  char buffer[1 << 16];
  for (;;) {
    in.read(buffer, sizeof buffer);
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    offset += static_cast<std::uint64_t>(got);
    for (std::streamsize i = 0; i < got; ++i) lines += buffer[i] == '\n' ? 1 : 0;
  }
  return lines;
}

}  // namespace sentrel::soak
