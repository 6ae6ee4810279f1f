/*
 * Declares the SFTP command table and the bodies behind it, which take the app handle, the shared
 * manager and arguments already read into plain values.
 */
#pragma once
// SFTP commands (asynchronous).
#include <memory>
#include <string>

#include "core/command_types.hpp"
#include "sftp/sftp_manager.hpp"

namespace korvalin::sftp {

// This subsystem's commands, each with its name, mode and argument reading (command_entries.cpp).
CommandTable command_entries();

using ManagerPtr = std::shared_ptr<SftpManager>;

// Answers {"id", "home"}; that id is what the commands below expect.
Task sftp_connect(AppPtr app, ManagerPtr manager, std::string server_id);
Task sftp_list(AppPtr app, ManagerPtr manager, std::string id, std::string path);
Task sftp_download(AppPtr app, ManagerPtr manager, std::string id, std::string remote, std::string local);
Task sftp_upload(AppPtr app, ManagerPtr manager, std::string id, std::string local, std::string remote);
Task sftp_mkdir(AppPtr app, ManagerPtr manager, std::string id, std::string path);
Task sftp_remove(AppPtr app, ManagerPtr manager, std::string id, std::string path, bool is_dir);
Task sftp_disconnect(AppPtr app, ManagerPtr manager, std::string id);
// Answers the local path of the copy, while later changes are uploaded in the background.
Task sftp_edit_open(AppPtr app, ManagerPtr manager, std::string id, std::string path);

}  // namespace korvalin::sftp
