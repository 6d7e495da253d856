// What sentrel-decode shows for one datagram: the trap record fields and the decoded event.
#pragma once

#include "components/codec/pet_decoder.h"

#include <cstdint>
#include <span>
#include <string>

struct DecodeReport {
  bool ok = false;
  std::string failedStep;   // "parse" or "decode" when !ok
  std::string error;        // the codec's description of the failure

  // The record as the pipeline builds it from a raw datagram.
  std::string version;
  std::string community;
  std::string enterprise;
  std::string sourceAddress;   // the agent-addr, dotted decimal
  uint32_t genericTrap = 0;
  uint32_t specificTrap = 0;
  uint32_t timeStamp = 0;
  std::string firstBindingName;
  std::array<uint8_t, kPetDataBytes> petData{};  // first binding's first 46 value bytes, zero-padded
  // The first binding, which carries the PET data: whether there is one, its value's tag
  // and its length in bytes.
  bool hasBinding = false;
  uint8_t bindingTag = 0;
  size_t bindingLength = 0;
  // An enterprise-specific trap (generic 6) whose PET data is missing or short of 46 bytes:
  // the decoder would name what are only zeros, so nothing is decoded.
  std::string petProblem;

  PetFields decoded;
};

// Runs the parser and the decoder over `datagram` as the alert pipeline would.
DecodeReport BuildDecodeReport(std::span<const uint8_t> datagram);
