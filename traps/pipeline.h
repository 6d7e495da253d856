// The alert pipeline: how one trap becomes an alert for the sink and events for the
// subscribers, run for the manager through a narrow view of it (its component references,
// its settings copies and its two fan-outs); and the 23 strings of an alert made from a
// trap and its decoded event.
#pragma once

#include "manager/components.h"
#include "traps/trap_record.h"

#include <atomic>

// Fresh copies of the record's version, community, enterprise, first binding name and
// source address, then the 18 decoded strings moved in (the event's fields are null after).
// A null source gives a null field. False when a copy could not be made (out of memory);
// every copy already made is freed, the fields are null and the event keeps its strings.
bool BuildAlertRecord(DecodedEvent* event, const TrapRecord& record, AlertRecord* alert);
// Frees every field and nulls it.
void FreeAlertRecord(AlertRecord* alert);
// Moves the fields into a new one-dimensional VT_BSTR array (lower bound 0) held by a
// VARIANT of type VT_ARRAY|VT_BSTR. On success the array owns the strings and the fields
// are null; on failure (E_OUTOFMEMORY) the fields stay the caller's.
HRESULT MoveAlertIntoVariant(AlertRecord* alert, VARIANT* out);

// The manager's two event fan-outs, as the pipeline calls them. bstrServer stays the
// caller's and may be null.
class AlertFanOuts {
 public:
  virtual void FireAlertTrigger(LONG lAlertCount, BSTR bstrServer) = 0;
  virtual void FireServerHealth(BSTR bstrServer, SERVER_HEALTH enumServerHealth) = 0;
  // Events fired on the calling thread between the two are gathered, in order, and go out
  // together at the end (the batch's journal write has returned by then). Events fired on
  // other threads meanwhile go out as usual.
  virtual void BeginEventBatch() = 0;
  virtual void EndEventBatch() = 0;

 protected:
  ~AlertFanOuts() = default;
};

// What the pipeline sees of the manager it runs for. The component references and the
// settings copies are the manager's own; each read sees the old or the new value.
struct PipelineView {
  const std::atomic<ITrapPacketParser*>& parser;
  const std::atomic<IPetDecoder*>& decoder;
  const std::atomic<IAlertSink*>& sink;
  const std::atomic<LONG>& statusNotify;
  const std::atomic<LONG>& whenQRXMon;
  const std::atomic<LONG>& launchQRX;
  // The sink's group commit, when it has one.
  const std::atomic<IAlertJournalBatch*>& journalBatch;
  AlertFanOuts& fanOuts;
};

// The pipeline's two entries, run on the calling listener's thread. Every string the steps
// allocate is freed on every path.
class TrapPipeline {
 public:
  explicit TrapPipeline(const PipelineView& view);

  // A raw datagram: the parser builds the record. S_FALSE while the components are missing.
  HRESULT ProcessDatagram(const BYTE* bytes, LONG count);
  // A record of the trap-service listener; its strings stay the caller's.
  HRESULT ProcessTrap(const TrapRecord* record);
  // A listener that takes several traps per wake-up brackets them (on its own thread): the
  // alerts of a batch are journaled together, and their events go out once the journal
  // holds them.
  void BeginBatch();
  void EndBatch();

 private:
  // The steps after the record is there: decode, sink, fan-outs.
  HRESULT DeliverAlert(const TrapRecord& record);
  void FireAlertTrigger(LONG lAlertCount, BSTR bstrServer) { fanOuts_.FireAlertTrigger(lAlertCount, bstrServer); }
  void FireServerHealth(BSTR bstrServer, SERVER_HEALTH health) { fanOuts_.FireServerHealth(bstrServer, health); }

  const std::atomic<ITrapPacketParser*>& parser_;
  const std::atomic<IPetDecoder*>& decoder_;
  const std::atomic<IAlertSink*>& sink_;
  const std::atomic<LONG>& statusNotify_;
  const std::atomic<LONG>& whenQRXMon_;
  const std::atomic<LONG>& launchQRX_;
  const std::atomic<IAlertJournalBatch*>& journalBatch_;
  AlertFanOuts& fanOuts_;
  // Between BeginBatch and EndBatch; only the listener's thread brackets.
  bool inBatch_ = false;
};
