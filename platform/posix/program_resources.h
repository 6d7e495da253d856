// The program's resources as SetProgramResources made them known, for the functions that
// serve them (FindResourceA and friends, LoadStringA).
#pragma once

#include "platform/resource_data.h"

#include <span>

namespace sentrel::platform::detail {
std::span<const EmbeddedResource> ProgramResources();
std::span<const EmbeddedString> ProgramStrings();
}  // namespace sentrel::platform::detail
