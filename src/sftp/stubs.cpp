/*
 * Defines the SFTP commands as coroutines that ignore their arguments and finish with the value of
 * not_implemented(), so no session is looked up or registered in the manager.
 */
#include "sftp/commands.hpp"

namespace korvalin::sftp {

// The co_return makes even a one-line body a coroutine, so its answer goes through the Task.
Task sftp_connect(AppPtr, ManagerPtr, std::string) { co_return not_implemented(); }
Task sftp_list(AppPtr, ManagerPtr, std::string, std::string) { co_return not_implemented(); }
Task sftp_download(AppPtr, ManagerPtr, std::string, std::string, std::string) { co_return not_implemented(); }
Task sftp_upload(AppPtr, ManagerPtr, std::string, std::string, std::string) { co_return not_implemented(); }
Task sftp_mkdir(AppPtr, ManagerPtr, std::string, std::string) { co_return not_implemented(); }
Task sftp_remove(AppPtr, ManagerPtr, std::string, std::string, bool) { co_return not_implemented(); }
Task sftp_disconnect(AppPtr, ManagerPtr, std::string) { co_return not_implemented(); }
Task sftp_edit_open(AppPtr, ManagerPtr, std::string, std::string) { co_return not_implemented(); }

}  // namespace korvalin::sftp
