// The local shell command: its name, mode and argument reading, next to the body it calls.
#include "local/commands.hpp"

namespace korvalin::local {
namespace {

Task local_connect_call(Args a, std::shared_ptr<AppCore> app) {
  auto manager = app->state.get<session::SessionManager>();
  KV_CO_ARG(params, a.record("params"));
  co_return co_await local_connect(app->handle, std::move(manager), std::move(params));
}

constexpr CommandEntry kEntries[] = {
    CommandEntry::asynchronous("local_connect", &local_connect_call),
};

}  // namespace

CommandTable command_entries() { return kEntries; }

}  // namespace korvalin::local
