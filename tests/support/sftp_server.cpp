/*
 * Starts a test sshd whose SFTP sessions begin in a temporary home folder, and authorizes the
 * ed25519 test key on it. By default sshd serves SFTP itself; in logged mode a generated script
 * runs the separate server program and leaves its log and process ids in a second folder. The
 * accessors read those files afresh on each call and return empty results while they do not exist.
 */
#include "support/sftp_server.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "config/config_file.hpp"
#include "config/records.hpp"
#include "support/ssh_logins.hpp"
#include "support/test_keys.hpp"

namespace korvalin::testing {

namespace {

const char* const kSftpServerProgram = "/usr/lib/openssh/sftp-server";

}  // namespace

SftpServer::SftpServer(const std::string& subsystem_flags, SftpWire wire) {
  const std::string flags = "-d " + home_.path().string() + (subsystem_flags.empty() ? "" : " ") + subsystem_flags;
  SshdOptions options;
  options.sftp_subsystem = "internal-sftp " + flags;
  if (wire == SftpWire::Logged) {
    // sshd runs the subsystem through the user's shell; the script notes its process id, which the server keeps.
    if (!std::filesystem::exists(kSftpServerProgram)) ADD_FAILURE() << kSftpServerProgram << " is missing";
    const auto script = wire_ / "sftp-server.sh";
    // Both files are appended to, so several sessions add up, one pid line each. The -e flag sends
    // the log to stderr, which the redirection needs.
    write_file(script, "#!/bin/sh\necho $$ >> '" + (wire_ / "pids").string() + "'\nexec " + kSftpServerProgram +
                           " -e -l DEBUG3 " + flags + " 2>> '" + (wire_ / "sftp-server.log").string() + "'\n");
    // The shell runs the script by its path, which takes the execute bit.
    std::filesystem::permissions(script, std::filesystem::perms(0755));
    options.sftp_subsystem = script.string();
  }
  sshd_ = std::make_unique<TestSshd>(options);
  sshd_->authorize(test_keys().openssh("ed25519", false).public_line);
}

std::string SftpServer::wire_log() const {
  const auto log = wire_ / "sftp-server.log";
  return std::filesystem::exists(log) ? read_file(log) : std::string();
}

std::vector<pid_t> SftpServer::server_pids() const {
  std::vector<pid_t> pids;
  const auto file = wire_ / "pids";
  if (!std::filesystem::exists(file)) return pids;
  std::istringstream in(read_file(file));
  for (pid_t pid = 0; in >> pid;) pids.push_back(pid);
  return pids;
}

void save_entry(const std::string& id, const TestSshd& sshd) {
  config::Config c;
  c.servers = {agent_entry(id, sshd)};
  const auto saved = config::save_config_file(c);
  // A failed assertion returns from this function alone; the calling test goes on unless it checks
  // for the failure.
  ASSERT_TRUE(saved.ok()) << saved.error();
}

}  // namespace korvalin::testing
