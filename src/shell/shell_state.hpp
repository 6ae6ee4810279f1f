#pragma once
// The running shell: the window "main", its web view, the queue to the main thread and what automation mode
// keeps. Everything here except `queue` is touched on the main thread only.
#include <webkit2/webkit2.h>

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "shell/context.hpp"
#include "shell/main_queue.hpp"

namespace korvalin::shell {

struct Shell {
  Shell(const AppContext& ctx, bool automation_mode);

  const AppContext& context;
  const bool automation;
  MainQueue queue;
  std::shared_ptr<AppCore> core;

  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* web_context = nullptr;

  // Close request: whether the page is being asked, and how long it may take to answer.
  bool close_pending = false;
  guint close_timer = 0;
  std::chrono::milliseconds close_answer_timeout{2000};

  // Automation mode only: answers for the next native dialogs, and what the opener was asked to open.
  std::deque<Json> dialog_answers;
  std::vector<OutJson> opened;

  // Hands an event batch (see `event_batch`) to the page, if there is one.
  void deliver_events(std::string batch);
  // Destroys the window "main" (which ends the event loop).
  void destroy_window();
};

// The event handle that command bodies use: events and window requests travel through the shell's queue.
class ShellHandle : public AppHandle {
 public:
  explicit ShellHandle(Shell& shell) : shell_(shell) {}
  void emit(std::string_view event, std::string payload_json) override;
  void focus_main_window() override;
  void read_clipboard_image(ClipboardImageDone done) override;
  // On the main thread, through the opener (recorded instead in automation mode).
  void open_path(const std::string& path, std::function<void(Status)> done) override;

 private:
  Shell& shell_;
};

// True for the application's own pages: korvalin://localhost/…
bool is_app_uri(std::string_view uri);

}  // namespace korvalin::shell
