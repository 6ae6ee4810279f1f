// The usage commands: each one's name, mode and argument reading, next to the bodies it calls.
#include "usage/commands.hpp"

namespace korvalin::usage {
namespace {

Task usage_today_call(Args, std::shared_ptr<AppCore> app) { co_return co_await usage_today(app->handle); }

Task usage_remote_call(Args a, std::shared_ptr<AppCore> app) {
  KV_CO_ARG(server_id, a.text("serverId"));
  co_return co_await usage_remote(app->handle, std::move(server_id));
}

constexpr CommandEntry kEntries[] = {
    CommandEntry::asynchronous("usage_today", &usage_today_call),
    CommandEntry::asynchronous("usage_remote", &usage_remote_call),
};

}  // namespace

CommandTable command_entries() { return kEntries; }

}  // namespace korvalin::usage
