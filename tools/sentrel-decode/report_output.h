// sentrel-decode's two output forms: aligned text for people, JSON for scripts.
#pragma once

#include "tools/sentrel-decode/decode_report.h"

#include <string>

std::string FormatReportText(const DecodeReport& report);
std::string FormatReportJson(const DecodeReport& report);
