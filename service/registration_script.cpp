// The registration-script language: variable replacement, a reader over a bounds-checked
// cursor, and the register/unregister walk over the registry.
#include "service/registration_script.h"

#include "platform/ascii.h"
#include "platform/com_ptr.h"

#include <cctype>

namespace sentrel::service {
namespace {

// A read position in the script; every look checks what is left first.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ >= text_.size(); }
  size_t offset() const { return pos_; }
  // The '\0' given at the end matches neither '=' nor '{', the two characters ReadBlock looks for,
  // so it needs no check of its own.
  char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
  void SkipBlanks() {
    while (!AtEnd() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }

  // The next token: a quoted text ('' inside standing for '), a brace or '=', or a run of
  // anything else up to a blank. nullopt at the end or for an unterminated quote.
  std::optional<std::string> Next(bool* quoted) {
    SkipBlanks();
    *quoted = false;
    if (AtEnd()) return std::nullopt;
    const char c = text_[pos_];
    if (c == '\'') {
      *quoted = true;
      std::string value;
      ++pos_;
      for (;;) {
        // The text ran out inside the quote. The cursor now stands at the end of the script, so
        // the offset reported is the end and not the opening quote.
        if (AtEnd()) return std::nullopt;
        if (text_[pos_] == '\'') {
          // A doubled quote is looked for before the quote is taken as the closing one: 'it''s'
          // reads as it's, and '' alone as an empty text that still counts as quoted.
          if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '\'') {
            value += '\'';
            pos_ += 2;
            continue;
          }
          ++pos_;
          return value;
        }
        value += text_[pos_++];
      }
    }
    if (c == '=') {
      ++pos_;
      return std::string(1, c);
    }
    // The run also stops at a quote or '=', but not at a brace, so a brace is a token of its own
    // only with a blank after it. That lets a key such as {1234-ABCD} stand unquoted, while "}}"
    // reads as one token that closes nothing.
    const size_t start = pos_;
    while (!AtEnd() && !std::isspace(static_cast<unsigned char>(text_[pos_])) && text_[pos_] != '\'' &&
           text_[pos_] != '=') {
      ++pos_;
    }
    return std::string(text_.substr(start, pos_ - start));
  }

 private:
  // A view, not a copy: the script must outlive the reader. Tokens are copied out as strings, so
  // the finished tree does not depend on it.
  std::string_view text_;
  size_t pos_ = 0;
};

struct Token {
  std::string text;
  bool quoted = false;
  // A keyword is compared up to any NUL the token holds, as the C string it was read as.
  bool Is(const char* word) const {
    // A quoted token is never a keyword, so a key that is really named val or NoRemove can be
    // written in quotes.
    return !quoted && platform::EqualsIgnoringAsciiCase(std::string_view(text.c_str()), word);
  }
};

// Recursive descent over one cursor that only moves forward, so a reader serves for a single Run.
// The tree is handed out only when the whole script has been read; a syntax error near the end
// therefore leaves the registry untouched.
class ScriptReader {
 public:
  explicit ScriptReader(std::string_view script) : cursor_(script) {}

  std::variant<ScriptTree, ScriptError> Run() {
    ScriptTree tree;
    for (;;) {
      cursor_.SkipBlanks();
      if (cursor_.AtEnd()) break;
      Token name;
      // Blanks were skipped and the end ruled out just above, so an open quote is the one way Take
      // can fail here.
      if (!Take(&name)) return Error("unterminated quote");
      const HKEY root = RootNamed(name);
      if (root == nullptr) return Error("unknown root key '" + name.text + "'");
      Token open;
      if (!Take(&open) || !open.Is("{")) return Error("expected '{' after the root key");
      ScriptRoot entry{root, {}};
      // Dereferencing error_ relies on every false from ReadBlock having gone through Fail,
      // directly or in a nested block. Keep to that when adding a new failure.
      if (!ReadBlock(&entry.children)) return *error_;
      tree.roots.push_back(std::move(entry));
    }
    if (tree.roots.empty()) return Error("empty script");
    return tree;
  }

 private:
  static HKEY RootNamed(const Token& t) {
    if (t.quoted) return nullptr;
    if (t.Is("HKCR") || t.Is("HKEY_CLASSES_ROOT")) return HKEY_CLASSES_ROOT;
    if (t.Is("HKLM") || t.Is("HKEY_LOCAL_MACHINE")) return HKEY_LOCAL_MACHINE;
    if (t.Is("HKCU") || t.Is("HKEY_CURRENT_USER")) return HKEY_CURRENT_USER;
    if (t.Is("HKU") || t.Is("HKEY_USERS")) return HKEY_USERS;
    return nullptr;
  }

  bool Take(Token* token) {
    auto text = cursor_.Next(&token->quoted);
    if (!text) return false;
    token->text = std::move(*text);
    return true;
  }

  // The offset is where the cursor stands after the last token taken, so it usually points just
  // past the offending token. It counts in the expanded text, not in the script as stored.
  ScriptError Error(std::string message) { return ScriptError{cursor_.offset(), std::move(message)}; }

  bool Fail(std::string message) {
    error_ = Error(std::move(message));
    return false;
  }

  static bool IsNameToken(const Token& t) {
    // Only a brace or '=' standing alone and unquoted is refused. A quoted '' passes, and as a
    // value name it means the key's default value.
    return t.quoted || (!t.Is("{") && !t.Is("}") && !t.Is("=") && !t.text.empty());
  }

  // "= s 'text'" after a name.
  bool ReadStringAssignment(std::optional<std::string>* into) {
    Token type;
    Token value;
    // The caller has already taken the '='. Any type letter but s ends the reading here, before
    // its data is looked at.
    if (!Take(&type) || !type.Is("s")) return Fail("only string values ('s') are supported");
    if (!Take(&value) || !IsNameToken(value)) return Fail("expected a value after 's'");
    *into = value.text;
    return true;
  }

  // After the '{' of a block, up to and including its '}'.
  bool ReadBlock(std::vector<ScriptEntry>* entries) {
    // One pass reads one entry: a val line, or a key with optional modifiers, default value and
    // nested block. The nested block is read by recursion, which consumes its own '}', so the '}'
    // seen in this loop closes this block.
    for (;;) {
      Token token;
      if (!Take(&token)) return Fail(cursor_.AtEnd() ? "missing '}'" : "unterminated quote");
      if (token.Is("}")) return true;
      ScriptEntry entry;
      if (token.Is("val")) {
        entry.kind = ScriptEntry::Kind::Value;
        Token name;
        Token equals;
        if (!Take(&name) || !IsNameToken(name)) return Fail("expected a value name after 'val'");
        if (!Take(&equals) || !equals.Is("=")) return Fail("expected '=' after the value name");
        entry.name = name.text;
        if (!ReadStringAssignment(&entry.text)) return false;
        entries->push_back(std::move(entry));
        continue;
      }
      // Modifiers may come in either order and may repeat; the first token that is neither of them
      // has to be the key's name.
      while (token.Is("NoRemove") || token.Is("ForceRemove")) {
        (token.Is("NoRemove") ? entry.noRemove : entry.forceRemove) = true;
        if (!Take(&token)) return Fail("expected a key name");
      }
      if (!IsNameToken(token)) return Fail("expected a key name before '" + token.text + "'");
      entry.name = token.text;
      cursor_.SkipBlanks();
      // Both the default value and the block are optional, so the next character is only peeked
      // at. If it is neither '=' nor '{', it belongs to the next entry and must stay unread.
      if (cursor_.Peek() == '=') {
        Token equals;
        Take(&equals);
        if (!ReadStringAssignment(&entry.text)) return false;
      }
      cursor_.SkipBlanks();
      if (cursor_.Peek() == '{') {
        Token open;
        Take(&open);
        // A token that merely starts with '{', such as an unquoted {1234-ABCD} on the next line,
        // also arrives here and is refused. After a key without a block, such a name has to be
        // quoted.
        if (open.Is("{")) {
          if (!ReadBlock(&entry.children)) return false;
        } else {
          return Fail("unexpected '" + open.text + "'");
        }
      }
      entries->push_back(std::move(entry));
    }
  }

  Cursor cursor_;
  std::optional<ScriptError> error_;
};

LONG SetString(HKEY key, const char* name, const std::string& text) {
  // The size counts the terminating NUL, as REG_SZ data should: "abc" is stored as 4 bytes. A null
  // name sets the key's default value.
  return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>(text.size() + 1));
}

HRESULT RegisterEntries(HKEY parent, const std::vector<ScriptEntry>& entries) {
  for (const ScriptEntry& entry : entries) {
    if (entry.kind == ScriptEntry::Kind::Value) {
      // The reader sets text for every Value entry before adding it, so the dereference holds; a
      // tree built by other means must do the same.
      const LONG result = SetString(parent, entry.name.c_str(), *entry.text);
      if (result != ERROR_SUCCESS) return HRESULT_FROM_WIN32(result);
      continue;
    }
    // Clears what an earlier registration left below the key. The result is ignored because the
    // key is normally absent on a first registration.
    if (entry.forceRemove) RegDeleteTreeA(parent, entry.name.c_str());
    platform::UniqueHkey key;
    // Opens the key if it exists, so without ForceRemove its other values and subkeys stay and
    // registering twice is harmless.
    LONG result = RegCreateKeyA(parent, entry.name.c_str(), key.put());
    if (result != ERROR_SUCCESS) return HRESULT_FROM_WIN32(result);
    if (entry.text) {
      result = SetString(key.get(), nullptr, *entry.text);
      if (result != ERROR_SUCCESS) return HRESULT_FROM_WIN32(result);
    }
    RETURN_IF_FAILED(RegisterEntries(key.get(), entry.children));
  }
  return S_OK;
}

DWORD SubkeyCount(HKEY key) {
  DWORD count = 0;
  if (RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr) != ERROR_SUCCESS) {
    // Any count but zero makes UnregisterEntries leave the key in place.
    return 1;  // unknown: keep the key
  }
  return count;
}

void UnregisterEntries(HKEY parent, const std::vector<ScriptEntry>& entries) {
  for (const ScriptEntry& entry : entries) {
    if (entry.kind == ScriptEntry::Kind::Value) {
      RegDeleteValueA(parent, entry.name.c_str());
      continue;
    }
    platform::UniqueHkey key;
    if (RegOpenKeyExA(parent, entry.name.c_str(), 0, KEY_ALL_ACCESS, key.put()) != ERROR_SUCCESS) continue;
    // Children go first, because RegDeleteKeyA refuses a key that still has subkeys. A key that
    // cannot be opened was skipped above together with all its children.
    UnregisterEntries(key.get(), entry.children);
    // Subkeys that remain, whether marked NoRemove or added by someone else, keep their parent
    // too. Values are not counted: a key holding only values is deleted with them.
    const bool keep = entry.noRemove || SubkeyCount(key.get()) != 0;
    // Closed before the deletion, since a deleted key lingers until its last open handle is
    // closed.
    key.reset();
    if (!keep) RegDeleteKeyA(parent, entry.name.c_str());
  }
}

}  // namespace

std::variant<std::string, ScriptError> ExpandScriptVariables(std::string_view script, std::string_view module) {
  std::string out;
  out.reserve(script.size() + module.size());
  size_t i = 0;
  while (i < script.size()) {
    if (script[i] != '%') {
      out += script[i++];
      continue;
    }
    // The text between two percent signs is the name. In "a%%b", i is 1 and close is 2, so the
    // name is empty, one '%' is written and reading goes on at 3, giving "a%b".
    const size_t close = script.find('%', i + 1);
    if (close == std::string_view::npos) return ScriptError{i, "a '%' without its closing '%'"};
    const std::string_view name = script.substr(i + 1, close - i - 1);
    if (name.empty()) {
      out += '%';
    } else if (platform::EqualsIgnoringAsciiCase(name, "MODULE")) {
      // The inserted text is not scanned again, so a percent sign in the module path passes
      // through unchanged.
      out += module;
    } else {
      return ScriptError{i, "unknown replacement %" + std::string(name) + "%"};
    }
    i = close + 1;
  }
  return out;
}

std::variant<ScriptTree, ScriptError> ParseRegistrationScript(std::string_view script) {
  return ScriptReader(script).Run();
}

HRESULT ApplyScriptTree(const ScriptTree& tree, ScriptMode mode) {
  for (const ScriptRoot& root : tree.roots) {
    if (mode == ScriptMode::Register) {
      RETURN_IF_FAILED(RegisterEntries(root.root, root.children));
    } else {
      // Unregistering reports no failures, so in that mode the result is S_OK whatever could not
      // be deleted.
      UnregisterEntries(root.root, root.children);
    }
  }
  return S_OK;
}

// The path is meant to stand inside a quoted text, where a single quote would end it. C:\it's
// becomes C:\it''s, and Cursor::Next reads the pair back as one quote.
std::string ModuleReplacement(std::string_view shortPath) {
  std::string out;
  for (char c : shortPath) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

}  // namespace sentrel::service
