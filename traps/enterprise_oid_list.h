// The table of accepted enterprise OIDs and the reading of its list file.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int kEnterpriseOidEntries = 100;
// Each entry lives in a block of its own: 99 characters and the NUL.
inline constexpr int kEnterpriseOidBlockSize = 100;
inline constexpr int kEnterpriseOidMaxLength = kEnterpriseOidBlockSize - 1;
inline constexpr const char* kDefaultEnterpriseOid = ".iso.org.dod.internet.private.enterprises.3183.1.1";
inline constexpr const char* kEnterpriseOidFileName = "enterpriseOID.txt";

// The entries of a list file, in file order, at most kEnterpriseOidEntries. A line ends
// at LF, a CR right before the LF is not part of it, Ctrl-Z (0x1A) ends the file. A line
// of 99 characters or more is cut after its 99th and the rest is read as the next entry
// (so a line of exactly 99 is followed by an empty one). An empty line is an empty entry,
// and so is the end of a file that ends with a line end. An entry stops at a NUL byte.
// No I/O: the caller hands over the file's bytes.
std::vector<std::string> ParseEnterpriseOidList(std::string_view file);

class EnterpriseOidList {
 public:
  // Fills the table from its first entry on with the file's entries; later entries stay.
  void Load(std::string_view file);
  // The first entry becomes the default OID.
  void SetDefault();
  // The first entry becomes the default OID when it is missing or empty.
  void DefaultIfFirstEmpty();
  // True when `oidText` equals a present, non-empty entry, ignoring ASCII letter case.
  bool Matches(std::string_view oidText) const;

  // Null when the entry is missing.
  const char* entry(int index) const;

 private:
  using Block = std::array<char, kEnterpriseOidBlockSize>;
  void Set(int index, std::string_view text);

  std::array<std::unique_ptr<Block>, kEnterpriseOidEntries> entries_;
};
