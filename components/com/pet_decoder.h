// The PetDecoder component: decodes a trap's Platform Event Trap data into the 18
// strings of a DecodedEvent, in the codec's field order (components/codec/pet_decoder.h).
// Used by one thread at a time: DecodePet keeps the strings, GetDecodedEvent hands out
// fresh copies.
#pragma once

#include "components/codec/pet_decoder.h"
#include "components/com/module_count.h"
#include "manager/components.h"

#include <atomic>

namespace sentrel::components {

class PetDecoder final : public IPetDecoder {
 public:
  PetDecoder() = default;

  STDMETHOD(QueryInterface)(REFIID iid, void** object) override;
  STDMETHOD_(ULONG, AddRef)() override;
  STDMETHOD_(ULONG, Release)() override;

  // The 18 field names as VT_ARRAY|VT_BSTR, lower bound 0; the caller clears it.
  STDMETHOD(GetFieldNames)(VARIANT* names) override;
  // SENTREL_E_PET_UNDECODABLE when the codec refuses the trap (a generic trap above 6);
  // a failure forgets the event before.
  STDMETHOD(DecodePet)(PetDecoderInput input) override;
  // E_UNEXPECTED when the last DecodePet did not succeed; the storage is untouched on
  // every failure. On success the 18 strings are the caller's.
  STDMETHOD(GetDecodedEvent)(DecodedEvent* event) override;

 private:
  ~PetDecoder() = default;

  LibraryReference libraryReference_;
  std::atomic<ULONG> references_{1};
  bool decoded_ = false;
  PetTexts texts_;
};

}  // namespace sentrel::components
