// The failure the viewer launcher and the enterprise OID list loader raise, carrying its
// numeric code, and the three codes.
#pragma once

inline constexpr int kHomeNotFound = 256;
inline constexpr int kClassPathNotFound = 257;
inline constexpr int kJreNotFound = 258;

struct InstallFailure {
  int code;
};
