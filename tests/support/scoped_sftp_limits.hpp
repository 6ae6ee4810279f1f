#pragma once
// SFTP client limits for one test (shorter time limits, smaller requests or windows); the previous ones come back
// at its end. For suites that link the SFTP client.
#include <functional>

#include "sftp/client.hpp"

namespace korvalin::testing {

class ScopedSftpLimits {
 public:
  explicit ScopedSftpLimits(const std::function<void(sftp::SftpLimits&)>& change) : saved_(sftp::sftp_limits()) {
    auto limits = saved_;
    change(limits);
    sftp::set_sftp_limits(limits);
  }
  ~ScopedSftpLimits() { sftp::set_sftp_limits(saved_); }
  ScopedSftpLimits(const ScopedSftpLimits&) = delete;
  ScopedSftpLimits& operator=(const ScopedSftpLimits&) = delete;

 private:
  sftp::SftpLimits saved_;
};

}  // namespace korvalin::testing
