// The server name an event carries while it waits for delivery: short names (every dotted
// IPv4 address) sit inline in BSTR form, a 4-byte byte count right before the text, so an
// event in the queue costs no allocation; a longer name gets a heap BSTR of its own.
#pragma once

#include "platform/com.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

class ServerName {
 public:
  static constexpr std::size_t kInlineUnits = 23;

  ServerName() = default;
  // A copy of server (null stays null). valid() is false when a long name could not be
  // allocated.
  explicit ServerName(BSTR server) { Assign(server); }
  ServerName(const ServerName& other) { Assign(other.bstr()); }
  ServerName& operator=(const ServerName& other) {
    if (this != &other) {
      Free();
      Assign(other.bstr());
    }
    return *this;
  }
  ~ServerName() { Free(); }

  // The name as a BSTR the callee may read, not free; null for no name.
  BSTR bstr() const {
    if (isNull_) return nullptr;
    if (heap_ != nullptr) return heap_;
    return const_cast<BSTR>(image_.text);
  }
  bool valid() const { return valid_; }
  std::basic_string_view<OLECHAR> text() const {
    BSTR s = bstr();
    return s == nullptr ? std::basic_string_view<OLECHAR>() : std::basic_string_view<OLECHAR>(s, SysStringLen(s));
  }
  bool isNull() const { return isNull_; }
  bool SameAs(const ServerName& other) const { return isNull_ == other.isNull_ && text() == other.text(); }
  // FNV-1a over the units, so equal names meet in a table without a string key.
  std::uint64_t Hash() const {
    std::uint64_t h = isNull_ ? 0x9e3779b97f4a7c15ull : 0xcbf29ce484222325ull;
    for (OLECHAR unit : text()) {
      h ^= static_cast<std::uint16_t>(unit);
      h *= 0x100000001b3ull;
    }
    return h;
  }

 private:
  void Assign(BSTR server) {
    isNull_ = server == nullptr;
    valid_ = true;
    if (isNull_) return;
    const UINT units = SysStringLen(server);
    if (units <= kInlineUnits) {
      image_.byteCount = static_cast<std::uint32_t>(units * sizeof(OLECHAR));
      std::memcpy(image_.text, server, units * sizeof(OLECHAR));
      image_.text[units] = 0;
      return;
    }
    heap_ = SysAllocStringLen(server, units);
    valid_ = heap_ != nullptr;
  }
  void Free() {
    SysFreeString(std::exchange(heap_, nullptr));
    isNull_ = true;
  }

  // The layout SysStringLen reads: the byte count in the four bytes before the text.
  struct Image {
    std::uint32_t byteCount = 0;
    OLECHAR text[kInlineUnits + 1] = {};
  };
  static_assert(offsetof(Image, text) == sizeof(std::uint32_t));

  Image image_;
  BSTR heap_ = nullptr;
  bool isNull_ = true;
  bool valid_ = true;
};
