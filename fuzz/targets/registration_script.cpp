// Fuzz target: a registration script through the %MODULE% replacement and the reader that
// turns it into the tree the registration walk writes.
#include "fuzz/support/fuzz_check.h"
#include "fuzz/support/fuzz_target.h"
#include "service/registration_script.h"

#include <string_view>

namespace {

using sentrel::service::ExpandScriptVariables;
using sentrel::service::ParseRegistrationScript;
using sentrel::service::ScriptEntry;
using sentrel::service::ScriptError;
using sentrel::service::ScriptTree;

constexpr std::string_view kModule = "/opt/it''s/QRXSentrelManager";

void CheckEntries(const std::vector<ScriptEntry>& entries) {
  for (const ScriptEntry& entry : entries) {
    // Only keys own a block; values are leaves.
    if (entry.kind == ScriptEntry::Kind::Value) FUZZ_CHECK(entry.children.empty() && entry.text.has_value());
    CheckEntries(entry.children);
  }
}

void ParseAndCheck(std::string_view script) {
  const auto result = ParseRegistrationScript(script);
  if (const auto* error = std::get_if<ScriptError>(&result)) {
    FUZZ_CHECK(error->offset <= script.size());
    FUZZ_CHECK(!error->message.empty());
    return;
  }
  const ScriptTree& tree = std::get<ScriptTree>(result);
  FUZZ_CHECK(!tree.roots.empty());
  for (const auto& root : tree.roots) CheckEntries(root.children);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view script(reinterpret_cast<const char*>(data), size);
  ParseAndCheck(script);
  const auto expanded = ExpandScriptVariables(script, kModule);
  if (const auto* error = std::get_if<ScriptError>(&expanded)) {
    FUZZ_CHECK(error->offset <= script.size());
    return 0;
  }
  ParseAndCheck(std::get<std::string>(expanded));
  return 0;
}
