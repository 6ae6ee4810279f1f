#include "shell/shell_state.hpp"

#include <memory>

#include "shell/clipboard_image.hpp"
#include "shell/plugins.hpp"

namespace korvalin::shell {

Shell::Shell(const AppContext& ctx, bool automation_mode)
    : context(ctx),
      automation(automation_mode),
      queue([this](std::string batch) { deliver_events(std::move(batch)); }) {}

void Shell::deliver_events(std::string batch) {
  if (view == nullptr) return;
  // The same function source every time (WebKit compiles it once) with the batch as an argument, which reaches the
  // page as a string without being parsed as script.
  static constexpr char kDeliver[] = "const k = window.__KORVALIN__; if (k) k.__emitBatch(batch);";
  if (!g_utf8_validate(batch.data(), static_cast<gssize>(batch.size()), nullptr)) {
    gchar* valid = g_utf8_make_valid(batch.data(), static_cast<gssize>(batch.size()));
    batch = valid;
    g_free(valid);
  }
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "batch", g_variant_new_string(batch.c_str()));
  GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&args));
  webkit_web_view_call_async_javascript_function(view, kDeliver, -1, arguments, nullptr, nullptr, nullptr, nullptr,
                                                 nullptr);
  g_variant_unref(arguments);
}

void Shell::destroy_window() {
  if (window != nullptr) gtk_widget_destroy(GTK_WIDGET(window));
}

void ShellHandle::emit(std::string_view event, std::string payload_json) {
  shell_.queue.post_event(std::string(event), std::move(payload_json));
}

void ShellHandle::focus_main_window() {
  Shell* shell = &shell_;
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
  shell_.queue.post([shell, path, done = std::move(done)] { done(open_external_uri(*shell, "path", file_uri(path))); });
}

bool is_app_uri(std::string_view uri) {
  constexpr std::string_view kOrigin = "korvalin://localhost";
  if (uri.substr(0, kOrigin.size()) != kOrigin) return false;
  const auto rest = uri.substr(kOrigin.size());
  return rest.empty() || rest.front() == '/';
}

}  // namespace korvalin::shell
