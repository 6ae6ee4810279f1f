#pragma once
// The registry of open SFTP sessions.
namespace korvalin::sftp {

class SftpManager {
 public:
  SftpManager() = default;
  SftpManager(const SftpManager&) = delete;
  SftpManager& operator=(const SftpManager&) = delete;
};

}  // namespace korvalin::sftp
