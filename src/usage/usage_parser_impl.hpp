/*
 * Walks the text LF by LF and hands on each trimmed line that passes the usage filter.
 */
#pragma once
// Template bodies of usage_parser.hpp.
#include <cstring>

#include "util/utf8.hpp"

namespace korvalin::usage {

template <class F>
void for_each_usage_candidate(std::string_view text, F&& f) {
  std::size_t pos = 0;
  for (;;) {
    // After a final LF, pos equals the size: the search is skipped, the line is empty and the loop
    // returns.
    const void* lf = pos < text.size() ? std::memchr(text.data() + pos, '\n', text.size() - pos) : nullptr;
    const std::size_t end = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - text.data()) : text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (lf && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_white_space(line);
    if (!line.empty() && may_hold_usage(line)) f(line);
    if (!lf) return;
    pos = end + 1;
  }
}

}  // namespace korvalin::usage
