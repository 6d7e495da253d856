// A codec call's outcome: the decoded value, or the error that stopped the decoding.
#pragma once

#include "components/codec/codec_error.h"

#include <optional>
#include <utility>

template <class T>
class CodecResult {
 public:
  CodecResult(T value) : value_(std::move(value)) {}
  CodecResult(CodecError error) : error_(std::move(error)) {}

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }

  // Only valid when ok().
  const T& value() const& { return *value_; }
  T& value() & { return *value_; }
  T&& value() && { return std::move(*value_); }
  const T* operator->() const { return &*value_; }
  const T& operator*() const& { return *value_; }

  // Kind None when ok().
  const CodecError& error() const { return error_; }

 private:
  std::optional<T> value_;
  CodecError error_;
};
