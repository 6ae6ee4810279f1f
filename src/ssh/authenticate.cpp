#include "ssh/authenticate.hpp"

#include "ssh/private_key.hpp"

namespace korvalin::ssh {
namespace {

// One login call, repeated until the library has the server's answer. `library_error` gets the library's text
// when the call fails.
asio::awaitable<int> login(const ConnectionPtr& handle, std::function<int(ssh_session)> call,
                           std::string& library_error) {
  std::function<std::optional<int>(ssh_session)> step = [&library_error, call](ssh_session s) -> std::optional<int> {
    const int rc = call(s);
    if (rc == SSH_AUTH_AGAIN) return std::nullopt;
    if (rc == SSH_AUTH_ERROR) library_error = ssh_get_error(s);
    return rc;
  };
  co_return co_await handle->run(std::move(step));
}

asio::awaitable<Status> with_key_file(const ConnectionPtr& handle, const ConnectParams& p) {
  if (!p.keyPath) co_return err("keyPath is required for key auth");
  // Reading and decrypting the key (bcrypt or Argon2) is slow: keep it off the runtime's workers.
  auto read_key = [path = *p.keyPath, pass = p.passphrase] { return load_private_key_file(path, pass); };
  auto key = co_await abandonable_blocking(std::move(read_key));
  if (!key) co_return err("failed to load key: " + key.error());
  // An RSA key signs with rsa-sha2-512 or -256 when the server offers them, as current servers require.
  std::string error;
  std::function<int(ssh_session)> call = [&key, user = p.user](ssh_session s) {
    return ssh_userauth_publickey(s, user.c_str(), key->get());
  };
  const int rc = co_await login(handle, std::move(call), error);
  if (rc == SSH_AUTH_SUCCESS) co_return ok_status();
  if (rc == SSH_AUTH_ERROR) co_return err("auth error: " + error);
  co_return err("authentication failed (key)");  // refused, or a partial success that would need more
}

asio::awaitable<Status> with_password(const ConnectionPtr& handle, const ConnectParams& p) {
  std::string error;
  std::function<int(ssh_session)> call = [user = p.user, password = p.password.value_or("")](ssh_session s) {
    return ssh_userauth_password(s, user.c_str(), password.c_str());
  };
  const int rc = co_await login(handle, std::move(call), error);
  if (rc == SSH_AUTH_SUCCESS) co_return ok_status();
  if (rc == SSH_AUTH_ERROR) co_return err("auth error: " + error);
  co_return err("authentication failed (password)");
}

}  // namespace

asio::awaitable<Status> authenticate(const ConnectionPtr& handle, const ConnectParams& params,
                                     const AuthContext& context) {
  if (params.auth == "key") co_return co_await with_key_file(handle, params);
  if (params.auth == "agent") co_return co_await authenticate_with_agent(handle, params.user, context);
  if (params.auth == "password") co_return co_await with_password(handle, params);
  co_return err("unsupported auth method: " + params.auth);
}

}  // namespace korvalin::ssh
