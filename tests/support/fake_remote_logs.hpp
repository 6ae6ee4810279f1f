#pragma once
// An in-memory stand-in for an SFTP session, for the remote usage scan's cases a real server cannot show
// (absent attributes, failing listings and reads).
#include <map>
#include <set>
#include <string>
#include <vector>

#include "usage/remote_scan.hpp"

namespace korvalin::testing {

class FakeRemoteLogs : public usage::RemoteLogSource {
 public:
  std::map<std::string, std::vector<usage::RemoteEntry>> folders;  // path -> listing
  std::map<std::string, std::string> files;                        // path -> contents
  std::set<std::string> failing_reads;                             // opened, but every read fails
  std::vector<std::string> listed, opened;
  std::size_t open_files = 0;
  std::uint64_t served = 0;  // bytes handed out by reads

  asio::awaitable<std::optional<std::vector<usage::RemoteEntry>>> list(const std::string& path) override {
    listed.push_back(path);
    const auto it = folders.find(path);
    if (it == folders.end()) co_return std::nullopt;
    co_return it->second;
  }
  asio::awaitable<std::optional<std::uint64_t>> open(const std::string& path) override {
    const auto it = files.find(path);
    if (it == files.end()) co_return std::nullopt;
    opened.push_back(path);
    ++open_files;
    handles_.push_back(path);
    co_return handles_.size() - 1;
  }
  asio::awaitable<std::optional<std::string>> read(std::uint64_t file, std::uint64_t offset,
                                                   std::uint32_t length) override {
    const std::string& path = handles_.at(file);
    if (failing_reads.count(path) != 0) co_return std::nullopt;
    const std::string& data = files.at(path);
    if (offset >= data.size()) co_return std::string();
    std::string piece = data.substr(offset, length);
    served += piece.size();
    co_return piece;
  }
  void release(std::uint64_t) override { --open_files; }

 private:
  std::vector<std::string> handles_;
};

}  // namespace korvalin::testing
