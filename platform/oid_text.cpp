// The named prefixes of OID text and the conversions both ways.
#include "platform/oid_text.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace {

struct NamedArc {
  std::array<uint32_t, 7> path;  // the full path from the root, `depth` arcs of it used
  size_t depth;
  std::string_view name;
};

// The standard registration tree the manager API names (RFC 1155 and RFC 1902).
constexpr NamedArc kNamedArcs[] = {
    {{1}, 1, "iso"},
    {{1, 3}, 2, "org"},
    {{1, 3, 6}, 3, "dod"},
    {{1, 3, 6, 1}, 4, "internet"},
    {{1, 3, 6, 1, 1}, 5, "directory"},
    {{1, 3, 6, 1, 2}, 5, "mgmt"},
    {{1, 3, 6, 1, 2, 1}, 6, "mib-2"},
    {{1, 3, 6, 1, 3}, 5, "experimental"},
    {{1, 3, 6, 1, 4}, 5, "private"},
    {{1, 3, 6, 1, 4, 1}, 6, "enterprises"},
    {{1, 3, 6, 1, 5}, 5, "security"},
    {{1, 3, 6, 1, 6}, 5, "snmpV2"},
};

// AppendOidText's chunks leave room for a dot and a name of up to 14 characters.
constexpr bool NamesAreShort() {
  for (const NamedArc& entry : kNamedArcs) {
    if (entry.name.size() > 14) return false;
  }
  return true;
}
static_assert(NamesAreShort());

// AppendOidText relies on preorder: every entry's parent is the nearest entry before it
// that is one arc shallower, and the first entry is the root's only named child.
constexpr bool InPreorder() {
  if (kNamedArcs[0].depth != 1) return false;
  for (size_t j = 1; j < std::size(kNamedArcs); ++j) {
    const NamedArc& entry = kNamedArcs[j];
    if (entry.depth < 2) return false;
    size_t parent = j;
    while (parent > 0 && kNamedArcs[parent - 1].depth != entry.depth - 1) {
      if (kNamedArcs[parent - 1].depth < entry.depth - 1) return false;
      --parent;
    }
    if (parent == 0) return false;
    for (size_t k = 0; k + 1 < entry.depth; ++k) {
      if (kNamedArcs[parent - 1].path[k] != entry.path[k]) return false;
    }
  }
  return true;
}
static_assert(InPreorder());

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

void AppendNumber(std::string& text, uint32_t value) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  text.append(digits, end);
}

}  // namespace

std::string OidToText(std::span<const uint32_t> arcs) {
  std::string text;
  // Room for a named prefix and ten-digit arcs, so the text is allocated once.
  text.reserve(16 + arcs.size() * 11);
  AppendOidText(text, arcs);
  return text;
}

void AppendOidText(std::string& text, std::span<const uint32_t> arcs) {
  // Built in a local buffer a chunk at a time, then appended in one step. A chunk is at most
  // a dot and a ten-digit arc, or a dot and a name; the buffer is flushed before one could
  // overflow it.
  char chunk[512];
  size_t used = 0;
  // kNamedArcs lists the tree in preorder: the name of arc i, if any, is among the entries
  // after the name of arc i - 1, before the first entry that is no deeper than that one.
  size_t candidate = 0;
  bool named = true;
  for (size_t i = 0; i < arcs.size(); ++i) {
    if (sizeof chunk - used < 16) {
      text.append(chunk, used);
      used = 0;
    }
    chunk[used++] = '.';
    const NamedArc* entry = nullptr;
    for (size_t j = candidate; named && j < std::size(kNamedArcs) && kNamedArcs[j].depth > i; ++j) {
      if (kNamedArcs[j].depth == i + 1 && kNamedArcs[j].path[i] == arcs[i]) {
        entry = &kNamedArcs[j];
        candidate = j + 1;
        break;
      }
    }
    if (entry) {
      entry->name.copy(chunk + used, entry->name.size());
      used += entry->name.size();
    } else {
      named = false;
      used = static_cast<size_t>(std::to_chars(chunk + used, chunk + sizeof chunk, arcs[i]).ptr - chunk);
    }
  }
  text.append(chunk, used);
}

std::string OidToNumericText(std::span<const uint32_t> arcs) {
  std::string text;
  for (uint32_t arc : arcs) {
    text += '.';
    AppendNumber(text, arc);
  }
  return text;
}

std::optional<std::vector<uint32_t>> OidFromText(std::string_view text) {
  if (!text.empty() && text.front() == '.') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;

  std::vector<uint32_t> arcs;
  for (;;) {
    const size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    if (part.empty() || arcs.size() == 128) return std::nullopt;

    if (part.front() >= '0' && part.front() <= '9') {
      uint32_t value = 0;
      const auto [end, status] = std::from_chars(part.data(), part.data() + part.size(), value);
      if (status != std::errc{} || end != part.data() + part.size()) return std::nullopt;
      arcs.push_back(value);
    } else {
      const NamedArc* match = nullptr;
      for (const NamedArc& entry : kNamedArcs) {
        if (entry.depth == arcs.size() + 1 && EqualsIgnoringCase(entry.name, part) &&
            std::equal(arcs.begin(), arcs.end(), entry.path.begin())) {
          match = &entry;
          break;
        }
      }
      if (!match) return std::nullopt;
      arcs.push_back(match->path[match->depth - 1]);
    }

    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return arcs;
}
