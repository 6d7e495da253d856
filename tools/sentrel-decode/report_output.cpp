// Text and JSON renderings of a decode report.
#include "tools/sentrel-decode/report_output.h"

#include <cstdio>

namespace {

std::string Hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

std::string PetHex(const DecodeReport& report) {
  std::string text;
  char pair[4];
  for (size_t i = 0; i < report.petData.size(); ++i) {
    std::snprintf(pair, sizeof pair, i ? " %02X" : "%02X", report.petData[i]);
    text += pair;
  }
  return text;
}

// Community octets are shown as text; bytes outside printable ASCII as \xNN.
std::string Printable(const std::string& bytes) {
  std::string text;
  for (unsigned char c : bytes) {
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

void Line(std::string& out, const std::string& name, const std::string& value) {
  out += name;
  out += ':';
  out.append(name.size() < 24 ? 24 - name.size() : 1, ' ');
  out += value;
  out += '\n';
}

}  // namespace

std::string FormatReportText(const DecodeReport& report) {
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
  Line(out, "  PET data", PetHex(report));
  if (!report.ok) return out + "decode failed: " + report.error + "\n";
  out += "Decoded event\n";
  for (size_t i = 0; i < kPetFieldCount; ++i) {
    char index[8];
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
  out += ",\"petData\":" + JsonString(PetHex(report));
  out += "}";
  if (!report.ok) {
    return out + ",\"error\":{\"step\":\"decode\",\"message\":" + JsonString(report.error) + "}}\n";
  }
  out += ",\"decoded\":[";
  for (size_t i = 0; i < kPetFieldCount; ++i) {
    if (i) out += ',';
    out += "{\"name\":" + JsonString(std::string(PetFieldNames()[i])) + ",\"value\":" + JsonString(report.decoded[i]) + "}";
  }
  return out + "]}\n";
}
