/*
 * Ties the shell's queue to its window and web view. ShellHandle turns requests into queued events
 * or tasks, and the queue hands its event batches back to the Shell, which delivers them to the
 * view.
 */
#include "shell/shell_state.hpp"

#include <memory>

#include "shell/bridge.hpp"
#include "shell/clipboard_image.hpp"
#include "shell/plugins.hpp"

namespace korvalin::shell {

// The queue's callback keeps this pointer, so a Shell must stay at its address while the queue can
// call it.
Shell::Shell(const AppContext& ctx, bool automation_mode)
    : context(ctx),
      automation(automation_mode),
      queue([this](std::string batch) { deliver_events(std::move(batch)); }) {}

void Shell::deliver_events(std::string batch) {
  // Without a view the batch is dropped.
  if (view != nullptr) deliver_event_batch(view, std::move(batch));
}

void Shell::destroy_window() {
  if (window != nullptr) gtk_widget_destroy(GTK_WIDGET(window));
}

void ShellHandle::emit(std::string_view event, std::string payload_json) {
  shell_.queue.post_event(std::string(event), std::move(payload_json));
}

void ShellHandle::focus_main_window() {
  Shell* shell = &shell_;
  // The window is tested when the task runs, as it may have gone since the request was queued.
  shell_.queue.post([shell] {
    if (shell->window == nullptr) return;
    gtk_window_deiconify(shell->window);
    gtk_window_present(shell->window);
  });
}

void ShellHandle::read_clipboard_image(ClipboardImageDone done) {
  // GTK's clipboard lives on the main thread; std::function must be copyable, so the callback rides in a pointer.
  auto pending = std::make_shared<ClipboardImageDone>(std::move(done));
  shell_.queue.post([pending] { request_clipboard_image(std::move(*pending)); });
}

void ShellHandle::open_path(const std::string& path, std::function<void(Status)> done) {
  Shell* shell = &shell_;
  // The task holds its own copy of the path, and the callback gets the result where the task runs.
  shell_.queue.post([shell, path, done = std::move(done)] { done(open_external_uri(*shell, "path", file_uri(path))); });
}

bool is_app_uri(std::string_view uri) {
  constexpr std::string_view kOrigin = "korvalin://localhost";
  if (uri.substr(0, kOrigin.size()) != kOrigin) return false;
  const auto rest = uri.substr(kOrigin.size());
  return rest.empty() || rest.front() == '/';
}

}  // namespace korvalin::shell
