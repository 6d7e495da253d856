// The reader of a type library's text form: imports, typedef'd enumerations, interfaces
// with attributed methods, and a library block with its classes. Everything is read through
// a cursor that checks what is left before it looks; malformed text is an error, never a
// read past the end.
#include "platform/posix/typelib_model.h"

#include "platform/com_ptr.h"

#include <cctype>
#include <charconv>
#include <map>

namespace sentrel::platform::typelib {
namespace {

enum class TokenKind { End, Identifier, Number, String, Punctuation };

// For a string, text holds the contents without quotes and with escapes resolved. The default
// token is End with empty text, which never matches a keyword.
struct Token {
  TokenKind kind = TokenKind::End;
  std::string text;
};

// A tokenizer over text it does not own: the view must stay valid as long as the reader is used.
// Its whole state is the position and a failure flag that is never cleared.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  Token Next() {
    SkipBlanks();
    Token token;
    if (pos_ >= text_.size()) return token;
    const char c = text_[pos_];
    // The cast to unsigned char matters because the cctype functions are undefined for negative
    // char values.
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      const size_t start = pos_;
      while (pos_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_')) ++pos_;
      return {TokenKind::Identifier, std::string(text_.substr(start, pos_ - start))};
    }
    // A minus sign starts a number only when a digit follows; otherwise it comes out as
    // punctuation.
    if (std::isdigit(static_cast<unsigned char>(c)) || (c == '-' && pos_ + 1 < text_.size() &&
                                                        std::isdigit(static_cast<unsigned char>(text_[pos_ + 1])))) {
      // Letters and dots are taken in as well, so "1.0" and "0x10" are each one token. Whether the
      // text is a valid number is left to the parser code that converts it.
      const size_t start = pos_++;
      while (pos_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '.')) ++pos_;
      return {TokenKind::Number, std::string(text_.substr(start, pos_ - start))};
    }
    if (c == '"') {
      ++pos_;
      std::string value;
      while (pos_ < text_.size() && text_[pos_] != '"') {
        // The backslash is dropped and the character after it is taken as it stands: \" gives a
        // quote that does not end the string, and \n gives the letter n.
        if (text_[pos_] == '\\' && pos_ + 1 < text_.size()) ++pos_;
        value += text_[pos_++];
      }
      if (pos_ >= text_.size()) {
        // An unterminated string comes back as an End token, which would look like a normal end of
        // text. The flag is what lets Run tell the two apart.
        failed_ = true;
        return token;
      }
      ++pos_;
      return {TokenKind::String, value};
    }
    ++pos_;
    return {TokenKind::Punctuation, std::string(1, c)};
  }

  // Reads a token and puts the position back, so the same token is scanned again by the following
  // Next. A failure met while peeking stays recorded.
  Token Peek() {
    const size_t saved = pos_;
    Token token = Next();
    pos_ = saved;
    return token;
  }

  // The raw text up to the next ')', which is consumed; for uuid(...).
  std::optional<std::string> RawUntilClose() {
    // A GUID cannot go through Next: 6B29FC40-CA47 would split into a number, a "-" and an
    // identifier. The opening parenthesis must already be consumed; if no ")" follows, the
    // position does not move.
    const size_t close = text_.find(')', pos_);
    if (close == std::string_view::npos) return std::nullopt;
    std::string raw(text_.substr(pos_, close - pos_));
    pos_ = close + 1;
    return raw;
  }

  bool failed() const { return failed_; }
  // Counts the newlines before the cursor on each call, which is cheap enough because only the
  // error message asks for it.
  int line() const {
    int n = 1;
    for (size_t i = 0; i < pos_ && i < text_.size(); ++i) n += text_[i] == '\n';
    return n;
  }

 private:
  void SkipBlanks() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (std::isspace(static_cast<unsigned char>(c))) {
        ++pos_;
      } else if (text_.substr(pos_, 2) == "//" || (c == '#' && AtLineStart())) {
        // Line comments and preprocessor lines such as #include are both skipped up to the
        // newline, which the next pass takes as a blank. Without a newline, the rest of the text
        // is skipped.
        const size_t end = text_.find('\n', pos_);
        pos_ = end == std::string_view::npos ? text_.size() : end;
      } else if (text_.substr(pos_, 2) == "/*") {
        const size_t end = text_.find("*/", pos_ + 2);
        pos_ = end == std::string_view::npos ? text_.size() : end + 2;
      } else {
        return;
      }
    }
  }
  // Looks back over blanks only, so an indented "#" still starts a directive, while one after
  // other text on the line becomes punctuation.
  bool AtLineStart() const {
    for (size_t i = pos_; i > 0; --i) {
      if (text_[i - 1] == '\n') return true;
      if (!std::isspace(static_cast<unsigned char>(text_[i - 1]))) return false;
    }
    return true;
  }

  std::string_view text_;
  size_t pos_ = 0;
  bool failed_ = false;
};

// Attributes in [...]: name -> argument text ("" for a flag).
using Attributes = std::map<std::string, std::string>;

// A recursive-descent parser in which errors do not unwind: Fail clears ok_, the current functions
// run on with whatever tokens come, and each loop over items tests ok_. That test is also what
// ends loops at the end of the text, where Next returns End again and again without advancing.
class Parser {
 public:
  explicit Parser(std::string_view text) : reader_(text) {}

  std::optional<LibraryDescription> Run(std::string* error) {
    bool sawLibrary = false;
    while (ok_ && reader_.Peek().kind != TokenKind::End) {
      Attributes attributes;
      // An attribute block comes before the item it describes, so it is read first and handed to
      // the reader of that item.
      if (IsPunct(reader_.Peek(), "[")) attributes = ReadAttributes();
      const Token word = reader_.Next();
      if (word.text == "import") {
        Expect(TokenKind::String);
        ExpectPunct(";");
      } else if (word.text == "typedef") {
        ReadTypedef(&outOfLibrary_);
      } else if (word.text == "interface") {
        // Items outside the library block are collected separately, and ReadLibrary later puts
        // them ahead of its own.
        ReadInterface(attributes, &outOfLibrary_);
      } else if (word.text == "library" && !sawLibrary) {
        sawLibrary = true;
        ReadLibrary(attributes);
      } else {
        // A second library block ends up here too, because the branch above accepts only the
        // first.
        Fail("unexpected '" + word.text + "'");
      }
    }
    if (ok_ && !sawLibrary) Fail("no library block");
    if (!ok_ || reader_.failed()) {
      // message_ is empty only when the reader failed and no parse error was recorded, as with an
      // unclosed quote after the library block. The line number is where the cursor stopped, which
      // can be past the token at fault.
      if (error != nullptr) *error = "line " + std::to_string(reader_.line()) + ": " + (message_.empty() ? "unterminated string" : message_);
      return std::nullopt;
    }
    return library_;
  }

 private:
  static bool IsPunct(const Token& t, const char* p) { return t.kind == TokenKind::Punctuation && t.text == p; }

  void Fail(std::string message) {
    // Only the first message is kept, since later failures are usually consequences of the first.
    if (ok_) message_ = std::move(message);
    ok_ = false;
  }

  // Returns the token even when its kind is wrong, so callers can use its text without a check;
  // the result is thrown away in the end because ok_ is already false.
  Token Expect(TokenKind kind) {
    Token t = reader_.Next();
    if (t.kind != kind) Fail("unexpected '" + t.text + "'");
    return t;
  }

  void ExpectPunct(const char* p) {
    const Token t = reader_.Next();
    if (!IsPunct(t, p)) Fail(std::string("expected '") + p + "' before '" + t.text + "'");
  }

  // At least one name is needed, and a name must follow each comma, so "[]" and "[in,]" are
  // errors. If a name is repeated, the last value wins.
  Attributes ReadAttributes() {
    Attributes attributes;
    ExpectPunct("[");
    while (ok_) {
      const Token name = Expect(TokenKind::Identifier);
      std::string value;
      if (IsPunct(reader_.Peek(), "(")) {
        // Consumes the parenthesis that was only peeked at, so that RawUntilClose starts at the
        // first character of the GUID.
        reader_.Next();
        if (name.text == "uuid") {
          auto raw = reader_.RawUntilClose();
          if (!raw) Fail("unterminated uuid");
          value = raw.value_or("");
        } else {
          // Other arguments are exactly one identifier, number or string, as in id(3),
          // version(1.0) or helpstring("text").
          const Token argument = reader_.Next();
          if (argument.kind == TokenKind::End || argument.kind == TokenKind::Punctuation) Fail("bad attribute argument");
          value = argument.text;
          ExpectPunct(")");
        }
      }
      // A flag such as dual is stored with an empty value, so its presence has to be tested with
      // count or find, not by its text.
      attributes[name.text] = value;
      const Token t = reader_.Next();
      if (IsPunct(t, "]")) break;
      if (!IsPunct(t, ",")) Fail("expected ',' or ']' in attributes");
    }
    return attributes;
  }

  // Used for interfaces, classes and the library, each of which must carry a uuid. On failure the
  // error is recorded and the null GUID is returned.
  GUID GuidOf(const Attributes& attributes) {
    GUID guid = GUID_NULL;
    const auto found = attributes.find("uuid");
    if (found == attributes.end() || !GuidFromString(found->second, &guid)) Fail("missing or bad uuid");
    return guid;
  }

  static std::string HelpOf(const Attributes& attributes) {
    const auto found = attributes.find("helpstring");
    return found == attributes.end() ? std::string() : found->second;
  }

  // typedef [attributes] enum [tag] { NAME = value, ... } ALIAS;
  void ReadTypedef(std::vector<TypeDescription>* into) {
    // Attributes at this place are allowed but not kept.
    if (IsPunct(reader_.Peek(), "[")) ReadAttributes();
    if (Expect(TokenKind::Identifier).text != "enum") Fail("only enumerations can be typedef'd");
    TypeDescription enumeration{TKIND_ENUM, {}, GUID_NULL, {}, 0, {}, {}, {}, {}, {}};
    if (reader_.Peek().kind == TokenKind::Identifier) enumeration.name = reader_.Next().text;
    ExpectPunct("{");
    // The value for the next constant that has none of its own. "A, B = 5, C" gives A 0, B 5 and C
    // 6.
    LONG next = 0;
    while (ok_ && !IsPunct(reader_.Peek(), "}")) {
      Constant constant{Expect(TokenKind::Identifier).text, next};
      if (IsPunct(reader_.Peek(), "=")) {
        reader_.Next();
        const std::string number = Expect(TokenKind::Number).text;
        const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), constant.value);
        // from_chars reads decimal here and stops at the first character it cannot use, so the end
        // is compared as well: "0x10" would otherwise pass as 0.
        if (ec != std::errc() || end != number.data() + number.size()) Fail("bad constant " + number);
      }
      next = constant.value + 1;
      enumeration.constants.push_back(constant);
      // The comma is skipped if present, which also lets a trailing comma before the brace
      // through.
      if (IsPunct(reader_.Peek(), ",")) reader_.Next();
    }
    ExpectPunct("}");
    const std::string alias = Expect(TokenKind::Identifier).text;
    ExpectPunct(";");
    if (enumeration.name.empty()) {
      // An unnamed enumeration gets a generated name, as the IDL compiler gives it.
      enumeration.name = "__MIDL___MIDL_itf_" + std::to_string(++unnamedCount_);
    }
    // One typedef yields two types, the enumeration and an alias that refers to it by name, so a
    // parameter can be declared with either. The name must be settled before the alias is built,
    // and the alias built before the enumeration is moved away.
    TypeDescription aliasType{TKIND_ALIAS, alias, GUID_NULL, {}, 0, {}, {}, {}, enumeration.name, {}};
    into->push_back(std::move(enumeration));
    into->push_back(std::move(aliasType));
  }

  Parameter ReadParameter() {
    Attributes attributes;
    if (IsPunct(reader_.Peek(), "[")) attributes = ReadAttributes();
    // Parameters without any attribute are accepted and treated as [in].
    if (attributes.count("out") != 0 || attributes.count("retval") != 0) Fail("only [in] parameters are served");
    const std::string type = Expect(TokenKind::Identifier).text;
    Parameter parameter{{}, VT_USERDEFINED, {}};
    if (type == "long") {
      parameter.vt = VT_I4;
    } else if (type == "int") {
      parameter.vt = VT_INT;
    } else if (type == "BSTR") {
      parameter.vt = VT_BSTR;
    } else {
      // Any other name is kept as text and checked by CheckReferences once all types are known, so
      // a parameter may use a type declared further down.
      parameter.typeName = type;
    }
    parameter.name = Expect(TokenKind::Identifier).text;
    return parameter;
  }

  // [id(n), helpstring("...")] HRESULT Name([in] type name, ...);
  Method ReadMethod() {
    // The attribute block is not optional here, because each method needs an id.
    const Attributes attributes = ReadAttributes();
    Method method{{}, 0, HelpOf(attributes), {}};
    const auto id = attributes.find("id");
    if (id == attributes.end()) {
      Fail("method without id");
    } else {
      const auto [end, ec] = std::from_chars(id->second.data(), id->second.data() + id->second.size(), method.id);
      // The whole argument must be a decimal number, as with the constants above: id(0x60) is
      // refused since parsing stops at the x.
      if (ec != std::errc() || end != id->second.data() + id->second.size()) Fail("bad id " + id->second);
    }
    if (Expect(TokenKind::Identifier).text != "HRESULT") Fail("methods return HRESULT");
    method.name = Expect(TokenKind::Identifier).text;
    ExpectPunct("(");
    // Both "(void)" and "()" describe a method without parameters.
    if (reader_.Peek().text == "void") {
      reader_.Next();
    } else {
      while (ok_ && !IsPunct(reader_.Peek(), ")")) {
        method.parameters.push_back(ReadParameter());
        if (IsPunct(reader_.Peek(), ",")) reader_.Next();
        else break;
      }
    }
    ExpectPunct(")");
    ExpectPunct(";");
    return method;
  }

  // The base is only stored by name here; CheckReferences decides whether it is allowed.
  void ReadInterface(const Attributes& attributes, std::vector<TypeDescription>* into) {
    TypeDescription type{TKIND_INTERFACE, Expect(TokenKind::Identifier).text, GuidOf(attributes),
                         HelpOf(attributes), 0, {}, {}, {}, {}, {}};
    ExpectPunct(":");
    type.baseName = Expect(TokenKind::Identifier).text;
    // dual wins when both attributes are present, and it changes the kind as well as the flags.
    // With neither, the type stays a plain interface with no flags.
    if (attributes.count("dual") != 0) {
      type.kind = TKIND_DISPATCH;
      type.flags = TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE;
    } else if (attributes.count("oleautomation") != 0) {
      type.flags = TYPEFLAG_FOLEAUTOMATION;
    }
    ExpectPunct("{");
    while (ok_ && !IsPunct(reader_.Peek(), "}")) type.methods.push_back(ReadMethod());
    ExpectPunct("}");
    ExpectPunct(";");
    into->push_back(std::move(type));
  }

  void ReadClass(const Attributes& attributes, std::vector<TypeDescription>* into) {
    TypeDescription type{TKIND_COCLASS, Expect(TokenKind::Identifier).text, GuidOf(attributes),
                         HelpOf(attributes), TYPEFLAG_FCANCREATE, {}, {}, {}, {}, {}};
    // Classes are creatable unless marked otherwise, so the flag set above is taken away again.
    if (attributes.count("noncreatable") != 0) type.flags = 0;
    ExpectPunct("{");
    while (ok_ && !IsPunct(reader_.Peek(), "}")) {
      Attributes roles;
      if (IsPunct(reader_.Peek(), "[")) roles = ReadAttributes();
      const std::string word = Expect(TokenKind::Identifier).text;
      if (word != "interface" && word != "dispinterface") Fail("expected interface in coclass");
      // Roles combine: "[default, source] interface X;" sets both the default and the source flag
      // on the same entry.
      INT flags = 0;
      if (roles.count("default") != 0) flags |= IMPLTYPEFLAG_FDEFAULT;
      if (roles.count("source") != 0) flags |= IMPLTYPEFLAG_FSOURCE;
      if (roles.count("restricted") != 0) flags |= IMPLTYPEFLAG_FRESTRICTED;
      type.implemented.push_back({Expect(TokenKind::Identifier).text, flags});
      ExpectPunct(";");
    }
    ExpectPunct("}");
    ExpectPunct(";");
    into->push_back(std::move(type));
  }

  void ReadLibrary(const Attributes& attributes) {
    library_.name = Expect(TokenKind::Identifier).text;
    library_.guid = GuidOf(attributes);
    library_.help = HelpOf(attributes);
    const auto version = attributes.find("version");
    if (version != attributes.end()) {
      const std::string& v = version->second;
      const size_t dot = v.find('.');
      unsigned major = 0;
      unsigned minor = 0;
      const auto r1 = std::from_chars(v.data(), v.data() + (dot == std::string::npos ? v.size() : dot), major);
      // Without a dot the major result stands in for the minor one, so a single check covers both.
      // "2.5" gives 2 and 5, and "3" gives 3 and 0.
      const auto r2 = dot == std::string::npos ? r1 : std::from_chars(v.data() + dot + 1, v.data() + v.size(), minor);
      // The parts are parsed as unsigned so that a value above 0xFFFF is reported here instead of
      // being cut off by the conversion to WORD.
      if (r1.ec != std::errc() || r2.ec != std::errc() || major > 0xFFFF || minor > 0xFFFF) Fail("bad version " + v);
      library_.major = static_cast<WORD>(major);
      library_.minor = static_cast<WORD>(minor);
    }
    ExpectPunct("{");
    std::vector<TypeDescription> inside;
    while (ok_ && !IsPunct(reader_.Peek(), "}") && reader_.Peek().kind != TokenKind::End) {
      Attributes itemAttributes;
      if (IsPunct(reader_.Peek(), "[")) itemAttributes = ReadAttributes();
      const Token word = reader_.Next();
      // Referenced libraries are checked for syntax and then dropped; nothing is loaded from them.
      if (word.text == "importlib") {
        ExpectPunct("(");
        Expect(TokenKind::String);
        ExpectPunct(")");
        ExpectPunct(";");
      } else if (word.text == "coclass") {
        ReadClass(itemAttributes, &inside);
      } else if (word.text == "interface") {
        ReadInterface(itemAttributes, &inside);
      } else if (word.text == "typedef") {
        ReadTypedef(&inside);
      } else {
        Fail("unexpected '" + word.text + "' in library");
      }
    }
    ExpectPunct("}");
    if (IsPunct(reader_.Peek(), ";")) reader_.Next();
    // Types declared before the library come first, in the order written.
    library_.types = std::move(outOfLibrary_);
    // The merge has to be finished before CheckReferences runs, because Find searches
    // library_.types only.
    for (TypeDescription& t : inside) library_.types.push_back(std::move(t));
    CheckReferences();
  }

  // Returns the first type of that name. The pointer points into library_.types and is good only
  // until that vector changes.
  const TypeDescription* Find(const std::string& name) const {
    for (const TypeDescription& t : library_.types) {
      if (t.name == name) return &t;
    }
    return nullptr;
  }

  // Runs after everything in the block is read, so the order of declarations does not matter. A
  // parameter may name any known type, while a class may list only interfaces.
  void CheckReferences() {
    for (const TypeDescription& t : library_.types) {
      for (const Method& m : t.methods) {
        for (const Parameter& p : m.parameters) {
          if (p.vt == VT_USERDEFINED && Find(p.typeName) == nullptr) Fail("unknown type " + p.typeName);
        }
      }
      for (const Implemented& i : t.implemented) {
        const TypeDescription* target = Find(i.interfaceName);
        if (target == nullptr || (target->kind != TKIND_DISPATCH && target->kind != TKIND_INTERFACE)) {
          Fail("unknown interface " + i.interfaceName);
        }
      }
      if (t.kind == TKIND_INTERFACE || t.kind == TKIND_DISPATCH) {
        // Interfaces cannot inherit from others in the same text; each one derives directly from
        // one of these two.
        if (t.baseName != "IDispatch" && t.baseName != "IUnknown") Fail("interfaces derive from IDispatch or IUnknown");
      }
    }
  }

  Reader reader_;
  bool ok_ = true;
  std::string message_;
  // Counts over the whole text, inside and outside the library block, so generated names do not
  // repeat; the first one ends in "_1".
  int unnamedCount_ = 0;
  std::vector<TypeDescription> outOfLibrary_;
  LibraryDescription library_;
};

}  // namespace

// The parser lives only for this call, and its tokens copy their text. error may be null and is
// written only when parsing fails.
std::optional<LibraryDescription> ParseLibraryText(std::string_view text, std::string* error) {
  return Parser(text).Run(error);
}

}  // namespace sentrel::platform::typelib
