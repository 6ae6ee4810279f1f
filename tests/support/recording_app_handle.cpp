/*
 * Records events, focus requests and opened paths under one mutex, and answers clipboard and open
 * requests from values a test sets beforehand. The recording calls change state under the lock,
 * release it and then wake waiters. Callbacks run synchronously on the caller's thread.
 */
#include "support/recording_app_handle.hpp"

namespace korvalin {

void RecordingAppHandle::emit(std::string_view event, std::string payload_json) {
  {
    std::lock_guard lk(mu_);
    events_.push_back(Event{std::string(event), std::move(payload_json)});
  }
  cv_.notify_all();
}

void RecordingAppHandle::focus_main_window() {
  {
    std::lock_guard lk(mu_);
    ++focus_;
  }
  cv_.notify_all();
}

void RecordingAppHandle::read_clipboard_image(ClipboardImageDone done) {
  std::optional<ClipboardImage> image;
  {
    std::lock_guard lk(mu_);
    ++clipboard_reads_;
    // Copied, not moved, so the same image answers later reads as well.
    image = clipboard_;
  }
  // Runs after the lock is released, because a callback that calls back into this handle would
  // otherwise block on the mutex.
  done(std::move(image));
}

void RecordingAppHandle::set_clipboard_image(std::optional<ClipboardImage> image) {
  std::lock_guard lk(mu_);
  clipboard_ = std::move(image);
}

int RecordingAppHandle::clipboard_reads() const {
  std::lock_guard lk(mu_);
  return clipboard_reads_;
}

void RecordingAppHandle::open_path(const std::string& path, std::function<void(Status)> done) {
  std::optional<std::string> error;
  {
    std::lock_guard lk(mu_);
    opened_.push_back(path);
    error = open_error_;
  }
  cv_.notify_all();
  done(error ? Status(err(*error)) : ok_status());
}

std::vector<std::string> RecordingAppHandle::opened_paths() const {
  std::lock_guard lk(mu_);
  return opened_;
}

void RecordingAppHandle::fail_open_path(std::optional<std::string> error) {
  std::lock_guard lk(mu_);
  open_error_ = std::move(error);
}

std::vector<RecordingAppHandle::Event> RecordingAppHandle::events() const {
  std::lock_guard lk(mu_);
  return events_;
}

int RecordingAppHandle::focus_requests() const {
  std::lock_guard lk(mu_);
  return focus_;
}

bool RecordingAppHandle::wait_until(const std::function<bool(const std::vector<Event>&)>& pred,
                                    std::chrono::milliseconds timeout) const {
  std::unique_lock lk(mu_);
  // The predicate is checked before the first wait, so events already recorded count. It runs with
  // the mutex held and must use its argument, not events().
  return cv_.wait_for(lk, timeout, [&] { return pred(events_); });
}

}  // namespace korvalin
