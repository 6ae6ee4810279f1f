// The SSH terminal command: its name, mode and argument reading, next to the body it calls.
#include "ssh/commands.hpp"

namespace korvalin::ssh {
namespace {

Task ssh_connect_call(Args a, std::shared_ptr<AppCore> app) {
  auto manager = app->state.get<session::SessionManager>();
  KV_CO_ARG(params, a.record("params"));
  co_return co_await ssh_connect(app->handle, std::move(manager), std::move(params));
}

constexpr CommandEntry kEntries[] = {
    CommandEntry::asynchronous("ssh_connect", &ssh_connect_call),
};

}  // namespace

CommandTable command_entries() { return kEntries; }

}  // namespace korvalin::ssh
