// The bounded ring of recent alerts.
#include "components/com/alert_ring.h"

namespace sentrel::components {

void AlertRing::Push(const AlertTexts& fields) {
  StoredAlert* slot;
  if (slots_.size() < capacity_) {
    slot = &slots_.emplace_back();
  } else {
    slot = &slots_[next_];
    next_ = (next_ + 1) % capacity_;
  }
  for (int i = 0; i < kAlertRecordFields; ++i) (*slot)[i].assign(fields[i]);
}

const StoredAlert& AlertRing::at(size_t index) const {
  if (slots_.size() < capacity_) return slots_[index];
  // With capacity 3 and a fourth alert stored in slot 0, next_ is 1: index 0 reads slot 1, the
  // oldest, and index 2 wraps to slot 0, the newest.
  return slots_[(next_ + index) % capacity_];
}

}  // namespace sentrel::components
