// Formats journal lines without a JSON library: the objects are flat and all strings.
#include "components/com/alert_json.h"

#include "components/codec/pet_decoder.h"

namespace sentrel::components {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void PutUtf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

void PutEscape(char c, std::string& out) {
  out.push_back('\\');
  out.push_back(c);
}

void PutDigits(std::string& out, unsigned value, int width) {
  char digits[10];
  for (int i = width - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(digits, static_cast<size_t>(width));
}

std::u16string_view View(const OLECHAR* text) {
  if (text == nullptr) return {};
  return {text, SysStringLen(const_cast<BSTR>(text))};
}

}  // namespace

const std::array<std::string_view, kAlertRecordFields>& AlertFieldNames() {
  static const auto names = [] {
    static_assert(kAlertRecordFields == kAlertFirstDecoded + kPetFieldCount);
    std::array<std::string_view, kAlertRecordFields> all{};
    all[kAlertVersion] = "version";
    all[kAlertCommunity] = "community";
    all[kAlertEnterprise] = "enterprise";
    all[kAlertFirstBindingName] = "firstBindingName";
    all[kAlertSourceAddress] = "sourceAddress";
    for (size_t i = 0; i < kPetFieldCount; ++i) all[kAlertFirstDecoded + i] = PetFieldNames()[i];
    return all;
  }();
  return names;
}

void AppendJsonString(std::string& out, std::u16string_view text) {
  out.push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    // Runs of printable ASCII, the bulk of every alert, are copied in one step.
    size_t run = i;
    while (run < text.size() && text[run] >= 0x20 && text[run] < 0x7F && text[run] != u'"' && text[run] != u'\\') ++run;
    if (run > i) {
      size_t start = out.size();
      out.resize(start + (run - i));
      for (size_t k = i; k < run; ++k) out[start + (k - i)] = static_cast<char>(text[k]);
      i = run;
      if (i == text.size()) break;
    }
    char32_t c = text[i];
    switch (c) {
      case u'"': PutEscape('"', out); ++i; continue;
      case u'\\': PutEscape('\\', out); ++i; continue;
      case u'\b': PutEscape('b', out); ++i; continue;
      case u'\f': PutEscape('f', out); ++i; continue;
      case u'\n': PutEscape('n', out); ++i; continue;
      case u'\r': PutEscape('r', out); ++i; continue;
      case u'\t': PutEscape('t', out); ++i; continue;
      default: break;
    }
    if (c < 0x20) {
      out.append("\\u00");
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
      ++i;
      continue;
    }
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    PutUtf8(c, out);
    ++i;
  }
  out.push_back('"');
}

void AppendUtcTimestamp(std::string& out, std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  auto millis = floor<milliseconds>(when);
  auto day = floor<days>(millis);
  year_month_day date{day};
  hh_mm_ss time{millis - day};
  PutDigits(out, static_cast<unsigned>(static_cast<int>(date.year())), 4);
  out.push_back('-');
  PutDigits(out, static_cast<unsigned>(date.month()), 2);
  out.push_back('-');
  PutDigits(out, static_cast<unsigned>(date.day()), 2);
  out.push_back('T');
  PutDigits(out, static_cast<unsigned>(time.hours().count()), 2);
  out.push_back(':');
  PutDigits(out, static_cast<unsigned>(time.minutes().count()), 2);
  out.push_back(':');
  PutDigits(out, static_cast<unsigned>(time.seconds().count()), 2);
  out.push_back('.');
  PutDigits(out, static_cast<unsigned>(time.subseconds().count()), 3);
  out.push_back('Z');
}

void AppendAlertLine(std::string& out, std::chrono::system_clock::time_point received,
                     const BSTR (&fields)[kAlertRecordFields]) {
  const auto& names = AlertFieldNames();
  out.append("{\"");
  out.append(kJournalTimeField);
  out.append("\":\"");
  AppendUtcTimestamp(out, received);
  out.push_back('"');
  for (int i = 0; i < kAlertRecordFields; ++i) {
    out.append(",\"");
    out.append(names[i]);
    out.append("\":");
    AppendJsonString(out, View(fields[i]));
  }
  out.append("}\n");
}

}  // namespace sentrel::components
