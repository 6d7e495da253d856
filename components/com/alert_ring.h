// The sink's memory of recent alerts: the last kAlertRingCapacity, oldest first. Slots
// are reused in place, so once the ring is full a new alert costs no allocation unless
// its strings are longer than the ones it replaces. Not locked: the sink locks it.
#pragma once

#include "components/com/alert_json.h"
#include "platform/com.h"
#include "traps/trap_record.h"

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace sentrel::components {

inline constexpr size_t kAlertRingCapacity = 1000;

using StoredAlert = std::array<sentrel::platform::OleString, kAlertRecordFields>;

class AlertRing {
 public:
  explicit AlertRing(size_t capacity = kAlertRingCapacity) : capacity_(capacity) {}

  // Copies the 23 strings; drops the oldest when full.
  void Push(const AlertTexts& fields);
  size_t size() const { return slots_.size() < capacity_ ? slots_.size() : capacity_; }
  // index 0 is the oldest alert held.
  const StoredAlert& at(size_t index) const;

 private:
  size_t capacity_;
  std::vector<StoredAlert> slots_;
  size_t next_ = 0;  // the slot the next alert overwrites once the ring is full
};

}  // namespace sentrel::components
