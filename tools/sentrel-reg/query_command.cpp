// sentrel-reg query: a key's values and subkeys in reg.exe's layout, optionally recursive.
#include "reg_tool.h"

#include <cstdio>

namespace sentrel::regtool {
namespace {

using sentrel::platform::UniqueHkey;

// Prints keys and values in one of four ways: one value, one value searched for through a tree, a
// key with its direct subkeys, or a whole tree. Query checks the switches, opens the key and picks
// the way, and the two tree walkers call themselves for each subkey. Names stay in registry text
// while the registry is being read and are converted to UTF-8 at the moment of printing. A handle
// and its KeyName travel together, because the handle alone doesn't give the path to print.
void PrintValue(const ValueEntry& value) {
  const std::string name = value.name.empty() ? "(Default)" : ToConsoleText(value.name);
  std::printf("    %s    %s    %s\n", name.c_str(), TypeName(value.type).c_str(),
              DisplayData(value).c_str());
}

void PrintHeader(const KeyName& key) { std::printf("\n%s\n", ToConsoleText(key.Full()).c_str()); }

// The whole tree below key, depth first; a registry error ends it.
LONG PrintTree(HKEY handle, const KeyName& key) {
  std::vector<ValueEntry> values;
  // Values are read before the header is printed, so a key whose values can't be read leaves no
  // empty heading.
  if (LONG rc = ReadValues(handle, values); rc != ERROR_SUCCESS) return rc;
  PrintHeader(key);
  for (const ValueEntry& value : values) PrintValue(value);
  std::vector<std::string> children;
  if (LONG rc = ReadSubkeys(handle, children); rc != ERROR_SUCCESS) return rc;
  for (const std::string& child : children) {
    UniqueHkey sub;
    // A subkey that can't be opened is skipped with its subtree, and its siblings are still
    // printed.
    if (RegOpenKeyExA(handle, child.c_str(), 0, KEY_READ, sub.put()) != ERROR_SUCCESS) continue;
    KeyName name = key;
    name.path = key.Child(child);
    if (LONG rc = PrintTree(sub.get(), name); rc != ERROR_SUCCESS) return rc;
  }
  return ERROR_SUCCESS;
}

// Every key in the tree holding the value, each with that value; gives the match count.
int SearchTree(HKEY handle, const KeyName& key, const std::string& valueName) {
  // Counts this key first and then adds the counts of its subtrees. Errors are not passed up: a
  // key that can't be read adds no matches of its own, and the search continues elsewhere.
  int matches = 0;
  ValueEntry value;
  if (ReadValue(handle, valueName, value) == ERROR_SUCCESS) {
    PrintHeader(key);
    PrintValue(value);
    ++matches;
  }
  std::vector<std::string> children;
  // Without the list of subkeys the branch ends here, but a match in this key still counts.
  if (ReadSubkeys(handle, children) != ERROR_SUCCESS) return matches;
  for (const std::string& child : children) {
    UniqueHkey sub;
    if (RegOpenKeyExA(handle, child.c_str(), 0, KEY_READ, sub.put()) != ERROR_SUCCESS) continue;
    KeyName name = key;
    name.path = key.Child(child);
    matches += SearchTree(sub.get(), name, valueName);
  }
  return matches;
}

}  // namespace

// Accepts one key and at most one of /v and /ve. Switches that belong to other operations are
// refused as syntax errors and not silently ignored.
int Query(const Switches& switches) {
  if (switches.positional.size() != 1 || (switches.valueGiven && switches.defaultValue) ||
      switches.allValues || switches.typeGiven || switches.dataGiven || switches.force) {
    return SyntaxError("query");
  }
  KeyName key;
  if (!ParseKeyName(switches.positional[0], key)) return Fail(kInvalidKey);
  UniqueHkey handle;
  if (LONG rc = RegOpenKeyExA(key.root, key.path.c_str(), 0, KEY_READ, handle.put());
      rc != ERROR_SUCCESS) {
    return FailWith(rc);
  }

  if (switches.valueGiven || switches.defaultValue) {
    const std::string name = switches.defaultValue ? "" : ToRegistryText(switches.value);
    if (switches.recursive) {
      const int matches = SearchTree(handle.get(), key, name);
      std::printf("End of search: %d match(es) found.\n", matches);
      // The exit code tells scripts whether something was found: 0 for one or more matches, 1 for
      // none.
      return matches > 0 ? 0 : 1;
    }
    ValueEntry value;
    if (LONG rc = ReadValue(handle.get(), name, value); rc != ERROR_SUCCESS) {
      // An unset default value is a normal state of a key, so /ve prints a placeholder and
      // succeeds. A missing value named with /v is an error.
      if (rc != ERROR_FILE_NOT_FOUND || !switches.defaultValue) return FailWith(rc);
      PrintHeader(key);
      std::printf("    (Default)    REG_SZ    (value not set)\n\n");
      return 0;
    }
    PrintHeader(key);
    PrintValue(value);
    std::printf("\n");
    return 0;
  }

  if (switches.recursive) {
    // Keys are printed as the walk reaches them, so output may already have appeared when an error
    // is reported.
    if (LONG rc = PrintTree(handle.get(), key); rc != ERROR_SUCCESS) return FailWith(rc);
    return 0;
  }
  std::vector<ValueEntry> values;
  std::vector<std::string> children;
  // Both lists are read before anything is printed, so an error here doesn't leave half a listing.
  if (LONG rc = ReadValues(handle.get(), values); rc != ERROR_SUCCESS) return FailWith(rc);
  if (LONG rc = ReadSubkeys(handle.get(), children); rc != ERROR_SUCCESS) return FailWith(rc);
  PrintHeader(key);
  for (const ValueEntry& value : values) PrintValue(value);
  // The blank line sets the subkeys apart from the values and is left out when no subkeys follow.
  if (!children.empty()) std::printf("\n");
  for (const std::string& child : children) {
    // Subkeys are shown with their full path, root included, so a printed line can be used as the
    // KEY of another command.
    KeyName name = key;
    name.path = key.Child(child);
    std::printf("%s\n", ToConsoleText(name.Full()).c_str());
  }
  return 0;
}

}  // namespace sentrel::regtool
