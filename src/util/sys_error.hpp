#pragma once
#include <string>

namespace korvalin {

// The system's text for an error number in the form "{message} (os error {n})".
std::string os_error_text(int err);

// The same for the current errno.
std::string last_os_error();

}  // namespace korvalin
