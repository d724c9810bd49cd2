#pragma once
// A quick pass over decoded page content that finds its graphics state
// operators (q and Q) and nothing else. It knows just enough of the content
// syntax to skip what only looks like an operator: literal and hexadecimal
// strings, comments, names, dictionaries and inline image data.
// Pure functions; any thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pdf_stamp {

// How content moves the graphics state stack.
struct StateBalance {
  // Saves (q) still open at the end, once the restores below are left out.
  int left_open = 0;
  // Byte offsets of the restores (Q) that have no save of the content's own
  // to restore, in order.
  std::vector<std::size_t> unmatched_restores;
  bool operator==(const StateBalance&) const = default;
};

StateBalance scan_state_operators(std::string_view content);

// `content` with each unmatched restore replaced by a space, so that every
// other byte stays where it was.
std::string without_unmatched_restores(std::string_view content, const StateBalance& balance);

}  // namespace pdf_stamp
