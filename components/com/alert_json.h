// The alert journal's line format: one JSON object per alert, its 23 fields named, plus
// the time the sink received it, ended by a newline.
#pragma once

#include "platform/com.h"
#include "traps/trap_record.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace sentrel::components {

// The 23 strings of an alert as views (a null BSTR is the empty view).
using AlertTexts = std::array<sentrel::platform::OleStringView, kAlertRecordFields>;

// The views of 23 BSTRs.
AlertTexts AlertTextsOf(const BSTR (&fields)[kAlertRecordFields]);

// The journal's member for the receive time, first in every object.
inline constexpr std::string_view kJournalTimeField = "receivedAt";

// The names of the alert record's 23 positions: the trap record's five, then the
// decoder's 18 as the codec names them.
const std::array<std::string_view, kAlertRecordFields>& AlertFieldNames();

// Appends text as a JSON string (quotes included), UTF-8, with every character that
// JSON requires escaped; an unpaired surrogate becomes U+FFFD.
void AppendJsonString(std::string& out, sentrel::platform::OleStringView text);

// Appends "YYYY-MM-DDTHH:MM:SS.mmmZ" (UTC).
void AppendUtcTimestamp(std::string& out, std::chrono::system_clock::time_point when);

// The most bytes PutAlertLine can write for these strings, or kNoLineBound when that does
// not fit a size_t.
inline constexpr size_t kNoLineBound = static_cast<size_t>(-1);
size_t AlertLineBound(const AlertTexts& fields);
// Writes the whole journal line for the 23 strings from `out`, which has room for
// AlertLineBound; returns the end of what it wrote.
char* PutAlertLine(char* out, std::chrono::system_clock::time_point received, const AlertTexts& fields);
// Appends that line to `out`; std::length_error where AlertLineBound has no bound.
void AppendAlertLine(std::string& out, std::chrono::system_clock::time_point received,
                     const BSTR (&fields)[kAlertRecordFields]);

}  // namespace sentrel::components
