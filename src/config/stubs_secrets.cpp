/*
 * Answers server_connect_params with a fixed error, whatever the argument.
 */
#include "config/secrets.hpp"

namespace korvalin::config {

Result<ssh::ConnectParams> server_connect_params(const std::string&) { return err("not implemented yet"); }

}  // namespace korvalin::config
