#include "support/dispatch.hpp"

#include <condition_variable>
#include <mutex>

namespace korvalin::testing {

CallResult dispatch(const std::shared_ptr<AppCore>& app, const std::string& command,
                    const std::optional<std::string>& json_payload, std::chrono::milliseconds timeout) {
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    int replies = 0;
    Reply reply;
  };
  auto shared = std::make_shared<Shared>();
  Call call;
  call.command = command;
  if (json_payload)
    call.payload = Json::parse(*json_payload);
  else
    call.payload = BytesPayload{{1, 2, 3}};
  call.responder = Responder([shared](Reply r) {
    std::lock_guard lk(shared->mu);
    if (shared->replies++ == 0) shared->reply = std::move(r);
    shared->cv.notify_all();
  });
  CallResult result;
  result.handled = invoke_handler(std::move(call), app);
  std::unique_lock lk(shared->mu);
  shared->cv.wait_for(lk, timeout, [&] { return shared->replies > 0; });
  result.reply = shared->reply;
  result.replies = shared->replies;
  return result;
}

std::shared_ptr<AppCore> make_app_core() {
  auto app = std::make_shared<AppCore>();
  app->handle = std::make_shared<RecordingAppHandle>();
  setup(*app);
  return app;
}

std::shared_ptr<RecordingAppHandle> recording_handle(const std::shared_ptr<AppCore>& app) {
  return std::static_pointer_cast<RecordingAppHandle>(app->handle);
}

}  // namespace korvalin::testing
