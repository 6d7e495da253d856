// Text and JSON renderings of a decode report.
#include "tools/sentrel-decode/report_output.h"

#include <algorithm>
#include <cstdio>

namespace {

// Renders a DecodeReport either as aligned text for reading or as a single line of JSON. Both
// renderers test the outcome in the same order: a parse failure yields the error alone, another
// failure yields the record fields and then the error, and a good report yields the record and
// then the decoded fields. The helpers turn report values into strings, with separate escaping
// rules for text and JSON. They keep no state between calls and leave the report unchanged.
std::string Hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// The PET bytes the trap carries (not the zeros that pad a short binding).
std::string PetHex(const DecodeReport& report) {
  // The smaller of the two lengths keeps the loop inside petData when the binding is longer, and
  // leaves the padding out when it is shorter. A 3-byte binding prints three bytes however large
  // petData is.
  const size_t carried = report.hasBinding ? std::min(report.bindingLength, report.petData.size()) : 0;
  if (carried == 0) return "none";
  std::string text;
  char pair[4];
  for (size_t i = 0; i < carried; ++i) {
    // The separating space goes before each byte but the first, so 0x2B 0x00 becomes "2B 00" with
    // nothing to trim.
    std::snprintf(pair, sizeof pair, i ? " %02X" : "%02X", report.petData[i]);
    text += pair;
  }
  return text;
}

// Community octets are shown as text; bytes outside printable ASCII as \xNN.
std::string Printable(const std::string& bytes) {
  std::string text;
  for (unsigned char c : bytes) {
    // The backslash is escaped too, as \x5C, so that a literal "\x41" in the input can't be
    // mistaken for an escaped byte.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      text += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      text += escaped;
    }
  }
  return text;
}

// Returns the value with its quotes, ready to paste into the JSON. Reading the bytes as unsigned
// char matters: a signed 0xE9 would be negative, pass the c < 0x20 test and print as more than
// four hex digits.
std::string JsonString(const std::string& value) {
  std::string text = "\"";
  for (unsigned char c : value) {
    switch (c) {
      case '"': text += "\\\""; break;
      case '\\': text += "\\\\"; break;
      case '\n': text += "\\n"; break;
      case '\r': text += "\\r"; break;
      case '\t': text += "\\t"; break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          // Bytes outside ASCII are shown as the Latin-1 character of the same code.
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04X", c);
          text += escaped;
        } else {
          text += static_cast<char>(c);
        }
    }
  }
  return text + "\"";
}

// "OCTET STRING (0x04), 46 bytes", or "none".
std::string BindingText(const DecodeReport& report) {
  if (!report.hasBinding) return "none (no variable bindings)";
  const char* type = "";
  switch (report.bindingTag) {
    case 0x02: type = "INTEGER "; break;
    case 0x04: type = "OCTET STRING "; break;
    case 0x05: type = "NULL "; break;
    case 0x06: type = "OBJECT IDENTIFIER "; break;
    case 0x40: type = "IpAddress "; break;
    case 0x41: type = "Counter "; break;
    case 0x42: type = "Gauge "; break;
    case 0x43: type = "TimeTicks "; break;
    case 0x44: type = "Opaque "; break;
    // A tag without a label here still shows its number, for example "tag (0x30), 5 bytes".
    default: type = "tag "; break;
  }
  char tag[8];
  std::snprintf(tag, sizeof tag, "0x%02X", report.bindingTag);
  return std::string(type) + "(" + tag + "), " + std::to_string(report.bindingLength) +
         (report.bindingLength == 1 ? " byte" : " bytes");
}

// Values start in the same column: the name, the colon and the padding take 25 characters
// together. "  Version" has 9, so it gets 15 spaces. A name of 24 or more characters gets one
// space and pushes its value to the right.
void Line(std::string& out, const std::string& name, const std::string& value) {
  out += name;
  out += ':';
  out.append(name.size() < 24 ? 24 - name.size() : 1, ' ');
  out += value;
  out += '\n';
}

}  // namespace

std::string FormatReportText(const DecodeReport& report) {
  // This test comes first because the record fields are shown just for reports that got past
  // parsing.
  if (report.failedStep == "parse") return "parse failed: " + report.error + "\n";
  std::string out = "Trap record\n";
  Line(out, "  Version", report.version);
  Line(out, "  Community", Printable(report.community));
  Line(out, "  Enterprise", report.enterprise);
  Line(out, "  Source address", report.sourceAddress);
  Line(out, "  Generic trap", std::to_string(report.genericTrap));
  Line(out, "  Specific trap", std::to_string(report.specificTrap) + " (" + Hex32(report.specificTrap) + ")");
  Line(out, "  Time stamp", std::to_string(report.timeStamp));
  Line(out, "  First binding name", report.firstBindingName);
  Line(out, "  PET binding", BindingText(report));
  Line(out, "  PET data", PetHex(report));
  // The record is already in the output here, so a failed decode still shows what the trap
  // carried.
  if (!report.ok) return out + "decode failed: " + report.error + "\n";
  out += "Decoded event\n";
  for (size_t i = 0; i < kPetFieldCount; ++i) {
    char index[8];
    // Fields are numbered from 1, and the width of 2 keeps one-digit and two-digit numbers
    // aligned.
    std::snprintf(index, sizeof index, "%2zu ", i + 1);
    Line(out, std::string("  ") + index + std::string(PetFieldNames()[i]), report.decoded[i]);
  }
  return out;
}

std::string FormatReportJson(const DecodeReport& report) {
  if (report.failedStep == "parse") {
    return "{\"error\":{\"step\":\"parse\",\"message\":" + JsonString(report.error) + "}}\n";
  }
  std::string out = "{\"record\":{";
  out += "\"version\":" + JsonString(report.version);
  out += ",\"community\":" + JsonString(report.community);
  out += ",\"enterprise\":" + JsonString(report.enterprise);
  out += ",\"sourceAddress\":" + JsonString(report.sourceAddress);
  out += ",\"genericTrap\":" + std::to_string(report.genericTrap);
  out += ",\"specificTrap\":" + std::to_string(report.specificTrap);
  out += ",\"specificTrapHex\":" + JsonString(Hex32(report.specificTrap));
  out += ",\"timeStamp\":" + std::to_string(report.timeStamp);
  out += ",\"firstBindingName\":" + JsonString(report.firstBindingName);
  out += ",\"petBinding\":";
  // A trap without a binding gives null here, while petData stays a string and reads "none".
  if (report.hasBinding) {
    char tag[8];
    std::snprintf(tag, sizeof tag, "0x%02X", report.bindingTag);
    out += "{\"tag\":" + JsonString(tag) + ",\"length\":" + std::to_string(report.bindingLength) + "}";
  } else {
    out += "null";
  }
  out += ",\"petData\":" + JsonString(PetHex(report));
  out += "}";
  if (!report.ok) {
    // The first brace closes the error object and the second the outer one.
    return out + ",\"error\":{\"step\":\"decode\",\"message\":" + JsonString(report.error) + "}}\n";
  }
  out += ",\"decoded\":[";
  for (size_t i = 0; i < kPetFieldCount; ++i) {
    if (i) out += ',';
    out += "{\"name\":" + JsonString(std::string(PetFieldNames()[i])) + ",\"value\":" + JsonString(report.decoded[i]) + "}";
  }
  return out + "]}\n";
}
