#pragma once
#include <string>
#include <string_view>

namespace korvalin {

// The system's text for an error number in the form "{message} (os error {n})".
std::string os_error_text(int err);

// The same for the current errno.
std::string last_os_error();

// 0 when `text` can go to the system as a C string, else EINVAL: a NUL inside would cut it short there, and the
// call would act on the part before it (another file, another address). Every text from outside that becomes a
// path or an address is checked with this, so a refusal reads as the system's own would.
int c_string_errno(std::string_view text);

}  // namespace korvalin
