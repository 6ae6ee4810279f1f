#pragma once
// Owning handles for the SSH library's objects.
#include <memory>
#include <type_traits>

#include <libssh/libssh.h>

namespace korvalin::ssh {

struct SshKeyFree {
  void operator()(ssh_key k) const { ssh_key_free(k); }
};
using SshKey = std::unique_ptr<std::remove_pointer_t<ssh_key>, SshKeyFree>;

struct SshStringFree {
  void operator()(ssh_string s) const { ssh_string_free(s); }
};
using SshString = std::unique_ptr<std::remove_pointer_t<ssh_string>, SshStringFree>;

}  // namespace korvalin::ssh
