// A thread's posted messages in arrival order, kept in one circular buffer that only
// grows: once it has reached the queue's high-water mark, posting and taking allocate
// nothing. Filtered takes and window clean-up remove from the middle.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/messages.h"

namespace sentrel::platform::detail {

class MessageRing {
 public:
  MessageRing() : slots_(kInitialCapacity) {}

  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  // The i-th oldest message; i < size().
  MSG& operator[](std::size_t i) { return slots_[(head_ + i) & (slots_.size() - 1)]; }

  void push_back(const MSG& msg) {
    if (size_ == slots_.size()) Grow();
    (*this)[size_++] = msg;
  }

  // Removes the i-th oldest message, keeping the order of the rest.
  void erase(std::size_t i) {
    if (i == 0) {
      head_ = (head_ + 1) & (slots_.size() - 1);
      --size_;
      return;
    }
    for (std::size_t j = i; j + 1 < size_; ++j) (*this)[j] = (*this)[j + 1];
    --size_;
  }

  template <class Predicate>
  void erase_if(Predicate remove) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < size_; ++i) {
      if (!remove((*this)[i])) (*this)[kept++] = (*this)[i];
    }
    size_ = kept;
  }

  void clear() {
    head_ = 0;
    size_ = 0;
  }

 private:
  // A power of two, so an index wraps with a mask.
  static constexpr std::size_t kInitialCapacity = 64;

  void Grow() {
    std::vector<MSG> bigger(slots_.size() * 2);
    for (std::size_t i = 0; i < size_; ++i) bigger[i] = (*this)[i];
    slots_.swap(bigger);
    head_ = 0;
  }

  std::vector<MSG> slots_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace sentrel::platform::detail
