#pragma once
#include <string>

namespace korvalin {

// A random (version 4) UUID in its 36-character lower-case hyphenated form, from the kernel's CSPRNG.
std::string new_uuid_v4();

}  // namespace korvalin
