// The common base of the two trap listeners: the pipeline it feeds and its thread.
#pragma once

#include "platform/wintypes.h"
#include "traps/alert_pipeline.h"

class TrapListener {
 public:
  explicit TrapListener(AlertPipeline* owner) : owner_(owner) {}
  TrapListener(const TrapListener&) = delete;
  TrapListener& operator=(const TrapListener&) = delete;
  virtual ~TrapListener() = default;

  // Starts the listener's thread; true when it was created.
  virtual bool StartListening() = 0;
  // Stops the thread, never while it is inside the pipeline. The receiver itself never
  // calls it; tests and an orderly shutdown do.
  virtual void StopListening() = 0;

  AlertPipeline* owner() const { return owner_; }
  DWORD threadId() const { return threadId_; }

 protected:
  AlertPipeline* owner_;
  DWORD threadId_ = 0;
  HANDLE threadHandle_ = nullptr;
};
