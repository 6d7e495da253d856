// The manager side of the intake benchmark: components registered into a temporary
// registry, StatusNotify on so every accepted trap fires one AlertTrigger, no journal
// (the sink's default when JournalPath is absent).
#include "receiver_target.h"

#include "manager/alert_manager.h"
#include "platform/com_library.h"
#include "platform/prompt.h"
#include "platform/registry.h"
#include "settings/settings_store.h"
#include "support/in_process_subscriber.h"
#include "support/temp_registry.h"

#include <atomic>

namespace sentrel::bench {
namespace {

// Counts AlertTrigger events; hears them on the listener thread.
class CountingSubscriber final : public InProcessSubscriber {
 public:
  STDMETHOD(AlertTrigger)(LONG, BSTR, LONG) override {
    alerts.fetch_add(1, std::memory_order_relaxed);
    return S_OK;
  }
  STDMETHOD(ServerHealth)(BSTR, SERVER_HEALTH) override { return S_OK; }

  std::atomic<std::uint64_t> alerts{0};
};

bool SetString(const char* path, const char* name, const std::string& value) {
  platform::UniqueHkey key;
  if (RegCreateKeyA(HKEY_LOCAL_MACHINE, path, key.put()) != ERROR_SUCCESS) return false;
  return RegSetValueExA(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
}

}  // namespace

struct ReceiverTarget::State {
  testing::TempRegistry registry;
  CountingSubscriber subscriber;
  std::unique_ptr<QRXSentrelMgr> manager;
  DWORD cookie = 0;
};

ReceiverTarget::ReceiverTarget() : state_(std::make_unique<State>()) {}

ReceiverTarget::~ReceiverTarget() {
  if (state_->manager && state_->cookie != 0) state_->manager->Unadvise(state_->cookie);
  // Ends the listener thread before the subscriber and the registry go.
  state_->manager.reset();
}

std::string ReceiverTarget::Start() {
  // Nobody is there to answer a message box (a port already taken, say).
  platform::SetPromptResponder([](const char*, const char*, UINT) { return IDOK; });
  platform::LoadedLibrary* library = platform::LoadServerLibrary(SENTREL_COMPONENTS_PATH);
  if (library == nullptr) return "cannot load the component library";
  auto registerServer = reinterpret_cast<DllRegisterServerFn>(platform::FindLibraryExport(library, "DllRegisterServer"));
  if (registerServer == nullptr || FAILED(registerServer())) return "component registration failed";
  if (!SetString(kSettingsKeyPath, kValueStatusNotify, "1")) return "cannot write the settings";

  state_->manager = std::make_unique<QRXSentrelMgr>();
  if (state_->manager->Init() != S_OK) return "Init failed";
  if (state_->manager->sink() == nullptr) return "Init did not create the components";
  if (state_->manager->Advise(&state_->subscriber, &state_->cookie) != S_OK) return "Advise failed";
  return {};
}

std::uint64_t ReceiverTarget::Received() const { return state_->subscriber.alerts.load(std::memory_order_relaxed); }

std::string ReceiverTarget::Description() const {
  return "manager pipeline: raw listener on UDP 162, real parser, decoder and sink (no journal), one subscriber "
         "counting AlertTrigger";
}

}  // namespace sentrel::bench
