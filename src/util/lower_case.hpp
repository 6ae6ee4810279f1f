#pragma once
#include <string>
#include <string_view>

namespace korvalin {

// Unicode's default full lower-case mapping of UTF-8 text: one character may become several (U+0130 gives "i"
// and U+0307), capital sigma follows the Final_Sigma rule, no language-specific rules. Bytes that are not valid
// UTF-8 are copied unchanged, so any byte string has a lower-cased form.
std::string to_lower_full(std::string_view utf8);

}  // namespace korvalin
