// sentrel-reg export and import: a key tree to a registry script and a script back.
#include "reg_tool.h"

#include "platform/regfile.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace sentrel::regtool {
namespace {

using sentrel::platform::RegFile;
using sentrel::platform::RegFileKey;
using sentrel::platform::RegFileParse;
using sentrel::platform::RegFileValue;
using sentrel::platform::UniqueHkey;

// Copies a registry tree to a script file and applies such a script to the registry. Export
// gathers the tree into a RegFile in memory, turns it into bytes and then writes the file. Import
// runs the other way: it reads the file, parses it, resolves the key names and then applies the
// blocks in file order. Both finish their checks before they change their target, but neither
// undoes changes once writing has begun.
constexpr const char* kFileError =
    "ERROR: Error opening the file. There may be a disk or file system error.";

// Adds one block per key, depth first, with a key's block ahead of those of its subkeys. The
// handle must be open on the key that the name describes, since the block's path comes from the
// name and its values from the handle.
LONG CollectTree(HKEY handle, const KeyName& key, RegFile& file) {
  RegFileKey block;
  block.path = key.Full();
  std::vector<ValueEntry> values;
  if (LONG rc = ReadValues(handle, values); rc != ERROR_SUCCESS) return rc;
  for (ValueEntry& value : values) {
    block.values.push_back(RegFileValue{std::move(value.name), false, value.type,
                                        std::move(value.data)});
  }
  file.keys.push_back(std::move(block));
  std::vector<std::string> children;
  if (LONG rc = ReadSubkeys(handle, children); rc != ERROR_SUCCESS) return rc;
  for (const std::string& child : children) {
    UniqueHkey sub;
    // A subkey that can't be opened is left out along with everything below it, and the export
    // goes on. An error while reading an opened key ends the export instead.
    if (RegOpenKeyExA(handle, child.c_str(), 0, KEY_READ, sub.put()) != ERROR_SUCCESS) continue;
    // Copying the parent's name carries the root over, and then the path alone changes.
    KeyName name = key;
    name.path = key.Child(child);
    if (LONG rc = CollectTree(sub.get(), name, file); rc != ERROR_SUCCESS) return rc;
  }
  return ERROR_SUCCESS;
}

// Applies one block: deletes a whole subtree, or creates the key if needed and then sets or
// deletes its values in order. The first error stops it, with earlier values already changed.
LONG ApplyKey(const KeyName& name, const RegFileKey& block) {
  if (block.erase) {
    const LONG rc = RegDeleteTreeA(name.root, name.path.c_str());
    // The key is meant to be gone, so a missing one is success. This lets the same script be
    // imported twice.
    return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
  }
  UniqueHkey handle;
  if (LONG rc = RegCreateKeyA(name.root, name.path.c_str(), handle.put()); rc != ERROR_SUCCESS) {
    return rc;
  }
  for (const RegFileValue& value : block.values) {
    LONG rc = ERROR_SUCCESS;
    if (value.erase) {
      rc = RegDeleteValueA(handle.get(), value.name.c_str());
      if (rc == ERROR_FILE_NOT_FOUND) rc = ERROR_SUCCESS;
    } else {
      rc = RegSetValueExA(handle.get(), value.name.c_str(), 0, value.type,
                          reinterpret_cast<const BYTE*>(value.data.data()),
                          static_cast<DWORD>(value.data.size()));
    }
    if (rc != ERROR_SUCCESS) return rc;
  }
  return ERROR_SUCCESS;
}

}  // namespace

int Export(const Switches& switches) {
  if (switches.positional.size() != 2 || switches.valueGiven || switches.defaultValue ||
      switches.allValues || switches.typeGiven || switches.dataGiven || switches.recursive) {
    return SyntaxError("export");
  }
  KeyName key;
  if (!ParseKeyName(switches.positional[0], key)) return Fail(kInvalidKey);
  const std::string& path = switches.positional[1];
  UniqueHkey handle;
  if (LONG rc = RegOpenKeyExA(key.root, key.path.c_str(), 0, KEY_READ, handle.put());
      rc != ERROR_SUCCESS) {
    return FailWith(rc);
  }
  std::error_code ignored;
  // The error_code overload returns false instead of throwing when the path can't be examined. The
  // question is then skipped, and opening the file decides.
  if (!switches.force && std::filesystem::exists(path, ignored) &&
      !Confirm("File " + path + " already exists. Overwrite (Yes/No)?")) {
    std::printf("%s\n", kCanceled);
    return 1;
  }
  RegFile file;
  // The tree is collected before the stream below truncates the file, so a registry error leaves
  // an existing file intact.
  if (LONG rc = CollectTree(handle.get(), key, file); rc != ERROR_SUCCESS) return FailWith(rc);
  const std::string bytes = sentrel::platform::WriteRegFile(file);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // The stream keeps its failure state, so this one test covers opening, writing and the final
  // flush. It has to follow close(), which may be where a full disk shows up.
  if (!out) return Fail(kFileError);
  return Succeed();
}

int Import(const Switches& switches) {
  if (switches.positional.size() != 1 || switches.valueGiven || switches.defaultValue ||
      switches.allValues || switches.typeGiven || switches.dataGiven || switches.recursive ||
      switches.force) {
    return SyntaxError("import");
  }
  std::ifstream in(switches.positional[0], std::ios::binary);
  if (!in) return Fail(kFileError);
  // The extra parentheses keep this from being read as a function declaration.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Fail(kFileError);

  const RegFileParse parsed = sentrel::platform::ParseRegFile(bytes);
  if (!parsed.ok) {
    return Fail("ERROR: The file is not a valid registry script (line " +
                std::to_string(parsed.errorLine) + ": " + parsed.error + ").");
  }
  // Every key name is checked before anything is changed.
  std::vector<KeyName> names;
  for (const RegFileKey& block : parsed.file.keys) {
    KeyName name;
    // The names in a script are taken as registry text, which is how CollectTree supplies them, so
    // they skip the conversion from UTF-8.
    if (!ParseKeyName(block.path, name, true)) return Fail(kInvalidKey);
    // As with the delete command, a whole root can't be erased.
    if (block.erase && name.path.empty()) return Fail(kInvalidKey);
    // One name is added per block, so names[i] belongs to keys[i] in the loop below.
    names.push_back(std::move(name));
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    // An error ends the import, and blocks applied before it stay in place.
    if (LONG rc = ApplyKey(names[i], parsed.file.keys[i]); rc != ERROR_SUCCESS) {
      return FailWith(rc);
    }
  }
  return Succeed();
}

}  // namespace sentrel::regtool
