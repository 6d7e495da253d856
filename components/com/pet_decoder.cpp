// The PetDecoder component over the codec's PET decoder.
#include "components/com/pet_decoder.h"

#include "components/com/component_classes.h"
#include "components/com/component_errors.h"
#include "components/com/narrow_text.h"
#include "platform/codepage.h"
#include "platform/com_ptr.h"

namespace sentrel::components {
namespace {

// Wraps the codec's decoder in a reference-counted COM object. DecodePet leaves its strings in
// texts_ and its outcome in decoded_, and GetDecodedEvent copies from there, so a successful
// DecodePet must come first; GetFieldNames works at any time. These asserts stop the build if the
// codec's field count or data size drifts from the interface's structs.
static_assert(kPetFieldCount == kDecodedEventFields);
static_assert(kPetDataBytes == sizeof(PetDecoderInput::petData));

// The input carries the record's bytes unchanged: most significant byte first.
uint32_t LoadBigEndian(const BYTE (&in)[4]) {
  // Shifting makes the result independent of the host's byte order: 00 01 02 03 gives 0x00010203.
  return static_cast<uint32_t>(in[0]) << 24 | static_cast<uint32_t>(in[1]) << 16 |
         static_cast<uint32_t>(in[2]) << 8 | static_cast<uint32_t>(in[3]);
}

}  // namespace

HRESULT PetDecoder::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (iid != IID_IUnknown && iid != IID_IPetDecoder) return E_NOINTERFACE;
  *object = static_cast<IPetDecoder*>(this);
  AddRef();
  return S_OK;
}

ULONG PetDecoder::AddRef() { return references_.fetch_add(1, std::memory_order_relaxed) + 1; }

ULONG PetDecoder::Release() {
  // The count is kept in a local because the object may be gone when it is returned; acq_rel makes
  // other threads' earlier writes visible before the delete.
  ULONG left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

HRESULT PetDecoder::GetFieldNames(VARIANT* names) {
  if (names == nullptr) return E_POINTER;
  VariantInit(names);
  platform::SafeArray array(SafeArrayCreateVector(VT_BSTR, 0, kPetFieldCount));
  if (!array) return E_OUTOFMEMORY;
  {
    platform::SafeArrayData<BSTR> elements(array.get());
    if (FAILED(elements.hr())) return elements.hr();
    const auto& fieldNames = PetFieldNames();
    for (size_t i = 0; i < kPetFieldCount; ++i) {
      elements[i] = platform::Utf8ToBstr(fieldNames[i]);
      if (elements[i] == nullptr) return E_OUTOFMEMORY;
    }
  }
  // Set only after every element is filled, so an earlier failure leaves names as VT_EMPTY.
  names->vt = VT_ARRAY | VT_BSTR;
  names->parray = array.release();
  return S_OK;
}

HRESULT PetDecoder::DecodePet(PetDecoderInput input) {
  CodecError error;
  decoded_ = DecodePetTexts(input.genericTrap, LoadBigEndian(input.specificTrap), LoadBigEndian(input.timeStamp),
                            std::span<const uint8_t, kPetDataBytes>(input.petData), texts_, error);
  return decoded_ ? S_OK : SENTREL_E_PET_UNDECODABLE;
}

HRESULT PetDecoder::GetDecodedEvent(DecodedEvent* event) {
  if (event == nullptr) return E_POINTER;
  if (!decoded_) return E_UNEXPECTED;
  // The copies are owned here until all exist, so an early return frees them and the second loop
  // cannot fail halfway. Pointers already in event are overwritten, not freed.
  platform::Bstr copies[kDecodedEventFields];
  for (int i = 0; i < kDecodedEventFields; ++i) {
    copies[i] = NarrowToBstr(texts_[static_cast<size_t>(i)], &platform::Utf8ToBstr);
    if (!copies[i].get()) return E_OUTOFMEMORY;
  }
  for (int i = 0; i < kDecodedEventFields; ++i) event->fields[i] = copies[i].release();
  return S_OK;
}

HRESULT CreatePetDecoder(REFIID iid, void** object) {
  return CreateComponent<PetDecoder>(iid, object);
}

}  // namespace sentrel::components
