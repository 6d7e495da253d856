// Fuzz target: one datagram of the viewer command channel through the parser and the
// handler, with a recording manager and the settings in a registry of its own.
#include "fuzz/support/fuzz_check.h"
#include "fuzz/support/fuzz_target.h"
#include "settings/settings_store.h"
#include "tests/support/temp_registry.h"
#include "viewer/viewer_datagram.h"

#include <string_view>

namespace {

class RecordingTarget : public ViewerCommandTarget {
 public:
  void FireAlertTrigger(LONG lAlertCount, BSTR bstrServer) override {
    ++alertTriggers;
    lastAlertCount = lAlertCount;
    FUZZ_CHECK(bstrServer == nullptr);
  }
  HRESULT OpenOptions(LONG bShow) override {
    ++loadOptions;
    FUZZ_CHECK(bShow == 1);
    return S_OK;
  }

  int alertTriggers = 0;
  int loadOptions = 0;
  LONG lastAlertCount = 0;
};

// One registry database for the whole run, removed at exit.
SettingsStore& Settings() {
  static sentrel::testing::TempRegistry registry;
  static SettingsStore settings;
  return settings;
}

LONG StoredNumber(const char* name) {
  char text[kTextBufferSize] = {};
  FUZZ_CHECK(Settings().ReadValue(name, text));
  return ParseSettingNumber(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view datagram(reinterpret_cast<const char*>(data), size);
  const ViewerCommand command = ParseViewerDatagram(datagram);
  FUZZ_CHECK(command.data.size() <= size);
  FUZZ_CHECK(command.data.find('\0') == std::string::npos);

  RecordingTarget manager;
  HandleViewerDatagram(datagram, &manager, Settings());
  switch (command.type) {
    case ViewerCommandType::kNone:
      FUZZ_CHECK(manager.alertTriggers == 0 && manager.loadOptions == 0);
      break;
    case ViewerCommandType::kAlertCount:
      FUZZ_CHECK(manager.alertTriggers == 1 && manager.lastAlertCount == ViewerDataNumber(command.data));
      break;
    case ViewerCommandType::kFireNotificationSettings:
      FUZZ_CHECK(manager.loadOptions == 1 && command.data.empty());
      break;
    case ViewerCommandType::kUserNotification:
      FUZZ_CHECK(StoredNumber(kValueStatusNotify) == (ViewerDataIsTrue(command.data) ? 1 : 0));
      break;
    case ViewerCommandType::kNotificationMethod:
      FUZZ_CHECK(StoredNumber(kValueDlgNotify) == ViewerDataNumber(command.data));
      break;
  }
  // Without a manager the channel still runs: commands for it do nothing.
  HandleViewerDatagram(datagram, nullptr, Settings());
  return 0;
}
