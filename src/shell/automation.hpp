#pragma once
// Automation mode (the --automation flag, which release use never passes): WebDriver may control the web view,
// and a second message handler "korvalinTest" offers operations that tests need and the product never has.
#include <webkit2/webkit2.h>

#include "shell/shell_state.hpp"

namespace korvalin::shell {

inline constexpr const char* kAutomationFlag = "--automation";

void enable_automation(Shell& shell, WebKitWebContext* context);
void install_test_channel(Shell& shell, WebKitUserContentManager* manager);

}  // namespace korvalin::shell
