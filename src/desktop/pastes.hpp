#pragma once
// Where pasted and dropped images go: the local pastes folder (~/.korvalin/pastes), the remote one
// (.korvalin/pastes under a saved server's SFTP home), and how their files are named.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "util/result.hpp"

namespace korvalin::desktop {

// The folder, relative to a server's SFTP home, that remote pastes go to.
inline constexpr std::string_view kRemotePastesFolder = ".korvalin/pastes";

// ~/.korvalin/pastes; "no home dir" without a home folder. Creates nothing.
Result<std::filesystem::path> pastes_dir();

// Local time as "YYYYMMDD-HHMMSS.mmm" (19 characters, milliseconds truncated), in the zone TZ names now.
std::string paste_timestamp(std::chrono::system_clock::time_point now);
std::string paste_timestamp();

// The extension an uploaded image keeps: `ext` when it is 1 to 5 ASCII letters or digits, else "png".
std::string paste_extension(std::string_view ext);

// The last name component of a path, with '/' and '\' both separators; "image.png" when there is none (an
// empty path, a bare root, a path ending in "..").
std::string image_file_name(std::string_view path);

// Writes one paste file and answers its path: into the local pastes folder without a server id (created with its
// parents; ".korvalin", "pastes" and the file are created for their owner only), else into the remote pastes folder
// of that saved server over a fresh connection.
asio::awaitable<Result<std::string>> store_paste(std::optional<std::string> server_id, std::string name,
                                                 std::vector<std::uint8_t> bytes);

// Deletes the regular files (links to files included: the link) directly in the local pastes folder and answers
// how many went; a missing folder answers 0. A listing error ends the listing (what went so far is counted).
Result<std::uint32_t> clear_local_pastes();

}  // namespace korvalin::desktop
