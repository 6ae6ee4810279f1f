/*
 * Sends one command through invoke_handler and turns its asynchronous answer into a CallResult.
 * The sink and the waiting collector share a mutex-guarded state, and the sink also owns a guard
 * whose destruction marks the channel as gone. The wait therefore ends when the last copy of the
 * sink dies, not at the first reply.
 */
#include "support/dispatch.hpp"

namespace korvalin::testing {

// Lives inside the sinks: its end is the end of the last copy of the reply channel.
struct ReplyCollector::ChannelGuard {
  std::shared_ptr<Shared> shared;
  ~ChannelGuard() {
    std::lock_guard lk(shared->mu);
    shared->channel_gone = true;
    shared->cv.notify_all();
  }
};

ReplyCollector::ReplyCollector() : shared_(std::make_shared<Shared>()), guard_(new ChannelGuard{shared_}) {}

Responder::Sink ReplyCollector::sink() {
  auto guard = std::move(guard_);
  guard_ = nullptr;
  return [shared = shared_, guard = std::move(guard)](Reply r) {
    std::lock_guard lk(shared->mu);
    // The first reply is kept and later ones just raise the count, so two replies give replies ==
    // 2 with the first one's content.
    if (shared->replies++ == 0) shared->reply = std::move(r);
  };
}

CallResult ReplyCollector::wait(std::chrono::milliseconds timeout) {
  guard_ = nullptr;  // a channel never handed out is gone at once
  std::unique_lock lk(shared_->mu);
  shared_->cv.wait_for(lk, timeout, [&] { return shared_->channel_gone; });
  // Reached on a timeout as well; the result then holds whatever has arrived so far.
  CallResult result;
  result.reply = shared_->reply;
  result.replies = shared_->replies;
  return result;
}

CallResult dispatch(const std::shared_ptr<AppCore>& app, const std::string& command,
                    const std::optional<std::string>& json_payload, std::chrono::milliseconds timeout) {
  Call call;
  call.command = command;
  if (json_payload) call.payload = Json::parse(*json_payload);
  else call.payload = BytesPayload{{1, 2, 3}};
  ReplyCollector collector;
  call.responder = Responder(collector.sink());
  const bool handled = invoke_handler(std::move(call), app);
  CallResult result = collector.wait(timeout);
  result.handled = handled;
  return result;
}

std::shared_ptr<AppCore> make_app_core() {
  auto app = std::make_shared<AppCore>();
  app->handle = std::make_shared<RecordingAppHandle>();
  setup(*app);
  return app;
}

// The cast is unchecked, so the app's handle must be a RecordingAppHandle, as make_app_core
// installs.
std::shared_ptr<RecordingAppHandle> recording_handle(const std::shared_ptr<AppCore>& app) {
  return std::static_pointer_cast<RecordingAppHandle>(app->handle);
}

}  // namespace korvalin::testing
