// What the manager tests tell the fake components and read back from them. The fake
// library exports SentrelFakeComponents(), which gives its one FakeControl.
#pragma once

#include "manager/interfaces.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

struct FakeControl {
  // Creation: the failure CreateInstance gives for each component, S_OK to succeed.
  std::atomic<HRESULT> createParser{S_OK};
  std::atomic<HRESULT> createDecoder{S_OK};
  std::atomic<HRESULT> createSink{S_OK};
  // Calls: the results the components give.
  std::atomic<HRESULT> parsePacket{S_OK};
  std::atomic<HRESULT> getTrapRecord{S_OK};
  std::atomic<HRESULT> decodePet{S_OK};
  std::atomic<HRESULT> getDecodedEvent{S_OK};
  std::atomic<HRESULT> showOptions{S_OK};
  std::atomic<HRESULT> showAlertDisplay{S_OK};
  // The record's strings are all null when set.
  std::atomic<bool> nullRecordStrings{false};
  // Release of a component throws when set (after counting down).
  std::atomic<bool> releaseThrows{false};

  // What the components saw.
  std::atomic<int> live{0};
  std::atomic<int> parseCalls{0};
  std::atomic<LONG> lastParseCount{-1};
  std::atomic<int> decodeCalls{0};
  std::atomic<int> alerts{0};
  std::atomic<DWORD> lastGenericTrap{0};
  std::atomic<IQRXSentrelMgr*> manager{nullptr};
  std::mutex lock;
  std::vector<std::string> log;                  // "SetAlertsPending 1", "ShowOptions 5", ...
  std::vector<std::vector<std::u16string>> alertFields;
  std::vector<std::vector<bool>> alertNulls;
  VARTYPE lastAlertType = VT_EMPTY;
  LONG lastAlertLowerBound = -1;
  ULONG lastAlertElements = 0;

  void Record(std::string entry) {
    std::lock_guard g(lock);
    log.push_back(std::move(entry));
  }
  std::vector<std::string> Log() {
    std::lock_guard g(lock);
    return log;
  }
};

using FakeControlFn = FakeControl* (*)();
