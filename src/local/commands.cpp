/*
 * Reads the raw JSON into LocalParams and awaits the shell's start; bad parameters end the call
 * before anything is spawned, and success answers the session id.
 */
#include "local/commands.hpp"

#include "local/local_params.hpp"
#include "local/local_session.hpp"

namespace korvalin::local {

Task local_connect(AppPtr app, std::shared_ptr<session::SessionManager> manager, Json params) {
  auto p = local_params_from_json(params);
  if (!p) co_return err(invalid_args("params", "local_connect", p.error()));
  auto id = co_await spawn_local_shell(std::move(app), std::move(manager), std::move(p).value());
  if (!id) co_return err(id.error());
  co_return OutJson(std::move(id).value());
}

}  // namespace korvalin::local
