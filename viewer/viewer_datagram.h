// The viewer's command datagrams: the XML-like grammar, found by plain case-sensitive
// substring search, and what each command does.
#pragma once

#include "platform/wintypes.h"
#include "viewer/viewer_command_target.h"

#include <string>
#include <string_view>

class SettingsStore;

enum class ViewerCommandType { kNone, kAlertCount, kUserNotification, kNotificationMethod, kFireNotificationSettings };

struct ViewerCommand {
  ViewerCommandType type = ViewerCommandType::kNone;
  // The text between the first "<Data>" and the first "</Data>" after it; empty for
  // FireNotificationSettings, which reads none.
  std::string data;
};

// What a datagram asks for; kNone when it lacks "<Command>", a type literal, or the data
// markers its type needs. Only the text before the first NUL is seen.
ViewerCommand ParseViewerDatagram(std::string_view datagram);
// A decimal number as the data text holds it (white space, sign, digits; clamped).
LONG ViewerDataNumber(const std::string& data);
// True when the whole data text is "true" in any mix of letter case.
bool ViewerDataIsTrue(std::string_view data);
// Carries out the command. The manager may be null (not yet set): AlertCount and
// FireNotificationSettings then do nothing.
void ApplyViewerCommand(const ViewerCommand& command, ViewerCommandTarget* manager, SettingsStore& settings);
// Parse and apply one datagram.
void HandleViewerDatagram(std::string_view datagram, ViewerCommandTarget* manager, SettingsStore& settings);
