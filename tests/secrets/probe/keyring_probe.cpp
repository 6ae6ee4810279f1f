// Runs one secrets operation and prints its outcome as one line: "ok {json}" or "error {text}".
// Usage: keyring_probe has_secret ID | set_secret ID SECRET | connect_params ID | delete_server ID
#include <cstdio>
#include <string>

#include "config/commands.hpp"
#include "ssh/connect_params.hpp"

using namespace korvalin;

namespace {

int print(const Outcome& outcome) {
  if (outcome.ok()) std::printf("ok %s\n", to_json_text(*outcome).c_str());
  else std::printf("error %s\n", outcome.error().c_str());
  return 0;
}

OutJson describe(const ssh::ConnectParams& p) {
  OutJson j;
  j["host"] = p.host;
  j["auth"] = p.auth;
  j["hasPassword"] = p.password.has_value();
  j["hasPassphrase"] = p.passphrase.has_value();
  return j;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string op = argc > 1 ? argv[1] : "";
  if (op == "has_secret" && argc == 3) return print(config::has_secret(argv[2]));
  if (op == "set_secret" && argc == 4) return print(config::set_secret(argv[2], argv[3]));
  if (op == "delete_server" && argc == 3) return print(config::delete_server(argv[2]));
  if (op == "connect_params" && argc == 3) {
    auto params = ssh::server_connect_params(argv[2]);
    if (!params) return print(std::move(params).take_error());
    return print(describe(*params));
  }
  std::fprintf(stderr,
               "usage: keyring_probe has_secret ID | set_secret ID SECRET | connect_params ID | delete_server ID\n");
  return 2;
}
