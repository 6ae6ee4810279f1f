#pragma once
#include <string_view>

namespace korvalin::shell {

// The page interface, injected at document start into the top frame of the application's own pages.
std::string_view page_script();

}  // namespace korvalin::shell
