// Registration scripts: the %MODULE% replacement, the reader that turns a script into a
// tree of keys and values (no I/O, so any text can be fed to it), and the walk that
// registers or unregisters a tree in the registry.
#pragma once

#include "platform/registry.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sentrel::service {

// One entry of a block: a key (with its default value and what is listed under it) or a
// named string value of the key that owns the block.
struct ScriptEntry {
  enum class Kind { Key, Value };
  Kind kind = Kind::Key;
  std::string name;
  std::optional<std::string> text;  // the default value of a key, the data of a value
  bool noRemove = false;
  bool forceRemove = false;
  std::vector<ScriptEntry> children;
};

struct ScriptRoot {
  HKEY root;
  std::vector<ScriptEntry> children;
};

struct ScriptTree {
  std::vector<ScriptRoot> roots;
};

struct ScriptError {
  size_t offset;  // where in the script reading stopped
  std::string message;
};

// Replaces %MODULE% (any case) by module and %% by one percent sign; any other %name%,
// or a lone %, is an error.
std::variant<std::string, ScriptError> ExpandScriptVariables(std::string_view script, std::string_view module);

// Reads a whole script: root key names (HKCR, HKLM, HKCU, HKU or their long forms), each
// followed by a block in braces.
std::variant<ScriptTree, ScriptError> ParseRegistrationScript(std::string_view script);

enum class ScriptMode { Register, Unregister };

// Registers or unregisters the tree. Register stops at the first key that cannot be
// created or value that cannot be set (what was written stays); unregister goes on past
// what it cannot delete.
HRESULT ApplyScriptTree(const ScriptTree& tree, ScriptMode mode);

// The text for %MODULE%: the short form of path, every single quote doubled.
std::string ModuleReplacement(std::string_view shortPath);

}  // namespace sentrel::service
