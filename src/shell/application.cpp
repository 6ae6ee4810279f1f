// The application shell's start: the context on its 8 MiB thread, the single-instance hand-over, the window
// "main", the setup hook, and the GTK main loop as the event loop.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <variant>

#include "desktop/start_folder.hpp"
#include "platform/single_instance.hpp"
#include "shell/automation.hpp"
#include "shell/main_window.hpp"
#include "shell/shell.hpp"
#include "shell/shell_state.hpp"
#include "shell/web_setup.hpp"

namespace korvalin::shell {
namespace {

std::string working_folder() {
  char buf[PATH_MAX];
  return ::getcwd(buf, sizeof buf) != nullptr ? std::string(buf) : std::string();
}

// Later launches arrive on the listener's thread; the callback runs on the main thread, one launch at a time.
void serve_later_launches(platform::LaunchListener& listener, Shell& shell) {
  listener.serve([&shell](platform::LaunchMessage msg) {
    shell.queue.post(
        [&shell, msg = std::move(msg)] { desktop::handle_second_instance(*shell.core->handle, msg.args, msg.cwd); });
  });
}

}  // namespace

int run_application(const std::vector<std::string>& args) {
  tune_web_engine();
  const bool automation = std::find(args.begin(), args.end(), kAutomationFlag) != args.end();

  auto context = build_context_on_thread(embedded_ui_assets());
  if (!context) {
    std::fprintf(stderr, "korvalin: %s\n", context.error().c_str());
    return 101;
  }

  // A later launch hands its arguments to the running instance and ends here, before any window exists.
  std::unique_ptr<platform::LaunchListener> listener;
  auto role = platform::acquire_instance(platform::instance_dir(), {args, working_folder()});
  if (!role) {
    // Without the hand-over the app still works on its own.
    std::fprintf(stderr, "korvalin: single instance unavailable: %s\n", role.error().c_str());
  } else if (std::holds_alternative<platform::HandedOver>(*role)) {
    return 0;
  } else if (const auto* failed = std::get_if<platform::HandOverFailed>(&*role)) {
    // An instance runs but did not take this launch: a second window would fight it over the same files.
    std::fprintf(stderr, "korvalin: the running instance did not take this launch: %s\n", failed->error.c_str());
    return 1;
  } else {
    listener = std::move(std::get<platform::Primary>(*role).listener);
  }

  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "korvalin: running the application failed: cannot open the display\n");
    return 101;
  }

  Shell shell(*context, automation);
  shell.core = std::make_shared<AppCore>();
  shell.core->handle = std::make_shared<ShellHandle>(shell);
  create_main_window(shell);
  setup(*shell.core);
  if (listener) serve_later_launches(*listener, shell);

  gtk_main();

  // The loop ended with the last window. Worker and reader threads may still run: end the process here rather
  // than race them through static destruction. Every file the app writes is complete by now.
  listener.reset();
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(0);
}

}  // namespace korvalin::shell
