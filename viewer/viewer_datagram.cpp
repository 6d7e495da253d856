// Parsing and carrying out the viewer's command datagrams.
#include "viewer/viewer_datagram.h"

#include "settings/settings_store.h"

namespace {

// Turns one datagram into a command and carries it out: parsing reduces the text to a type and its
// data, and applying passes that to the manager or to the settings store. Whatever the parser
// cannot use becomes a kNone command, which applying ignores, so a malformed datagram changes
// nothing and raises no error. No state is kept from one datagram to the next.
constexpr std::string_view kCommandMarker = "<Command>";
constexpr std::string_view kDataStart = "<Data>";
constexpr std::string_view kDataEnd = "</Data>";

struct TypeLiteral {
  std::string_view text;
  ViewerCommandType type;
};

// The order decides when a datagram holds more than one type literal.
constexpr TypeLiteral kTypeLiterals[] = {
    {"<Type>AlertCount</Type>", ViewerCommandType::kAlertCount},
    {"<Type>UserNotification</Type>", ViewerCommandType::kUserNotification},
    {"<Type>NotificationMethod</Type>", ViewerCommandType::kNotificationMethod},
    {"<Type>FireNotificationSettings</Type>", ViewerCommandType::kFireNotificationSettings},
};

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

ViewerCommand ParseViewerDatagram(std::string_view datagram) {
  // Without a NUL, find gives npos and substr keeps the whole datagram.
  const std::string_view text = datagram.substr(0, datagram.find('\0'));
  if (!Contains(text, kCommandMarker)) return {};

  ViewerCommandType type = ViewerCommandType::kNone;
  for (const TypeLiteral& literal : kTypeLiterals) {
    if (Contains(text, literal.text)) {
      type = literal.type;
      break;
    }
  }
  if (type == ViewerCommandType::kNone) return {};
  // Returning before the data search lets this type through even when the data markers are
  // missing.
  if (type == ViewerCommandType::kFireNotificationSettings) return {type, {}};

  const size_t start = text.find(kDataStart);
  if (start == std::string_view::npos) return {};
  // Searching only past the start marker skips a stray end marker before it. Adjacent markers give
  // empty data with the type kept, not kNone.
  const std::string_view afterStart = text.substr(start + kDataStart.size());
  const size_t end = afterStart.find(kDataEnd);
  if (end == std::string_view::npos) return {};
  // Copied into a string, so the command does not depend on the datagram's buffer.
  return {type, std::string(afterStart.substr(0, end))};
}

LONG ViewerDataNumber(const std::string& data) { return ParseSettingNumber(data.c_str()); }

bool ViewerDataIsTrue(std::string_view data) {
  constexpr std::string_view kTrue = "true";
  // Equal lengths keep kTrue[i] in range below, and make "true" with a trailing space false.
  if (data.size() != kTrue.size()) return false;
  for (size_t i = 0; i < data.size(); ++i) {
    if (LowerAscii(data[i]) != kTrue[i]) return false;
  }
  return true;
}

void ApplyViewerCommand(const ViewerCommand& command, ViewerCommandTarget* manager, SettingsStore& settings) {
  switch (command.type) {
    case ViewerCommandType::kNone:
      return;
    case ViewerCommandType::kAlertCount:
      if (manager != nullptr) manager->FireAlertTrigger(ViewerDataNumber(command.data), nullptr);
      return;
    case ViewerCommandType::kUserNotification:
      // Any text other than true, empty text included, stores 0. The settings commands work
      // without a manager.
      settings.WriteStatusNotify(ViewerDataIsTrue(command.data) ? 1 : 0);
      return;
    case ViewerCommandType::kNotificationMethod:
      settings.WriteDlgNotify(ViewerDataNumber(command.data));
      return;
    case ViewerCommandType::kFireNotificationSettings:
      if (manager != nullptr) manager->OpenOptions(1);
      return;
  }
}

void HandleViewerDatagram(std::string_view datagram, ViewerCommandTarget* manager, SettingsStore& settings) {
  ApplyViewerCommand(ParseViewerDatagram(datagram), manager, settings);
}
