#include "ssh/authenticate.hpp"

namespace korvalin::ssh {

asio::awaitable<Status> authenticate_with_agent(const ConnectionPtr&, const std::string&, const AuthContext&) {
  co_return err("not implemented yet");
}

}  // namespace korvalin::ssh
