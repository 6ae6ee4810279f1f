/*
 * Reorders saved servers by a list of ids and filters folder names, working only on the data
 * passed in.
 */
#include "config/catalogue.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "util/utf8.hpp"

namespace korvalin::config {

void sort_servers_by_ids(std::vector<Server>& servers, const std::vector<std::string>& ids) {
  if (servers.size() < 2) return;
  std::unordered_map<std::string, std::uint64_t> position;
  for (std::size_t i = 0; i < ids.size(); ++i) position[ids[i]] = i;  // a repeated id keeps its last position
  const auto rank = [&](const Server& s) {
    const auto it = position.find(s.id);
    // Unlisted servers all tie at the highest rank, which puts them last: ids [b, a] turn servers
    // a, x, b into b, a, x.
    return it == position.end() ? std::numeric_limits<std::uint64_t>::max() : it->second;
  };
  std::stable_sort(servers.begin(), servers.end(), [&](const Server& a, const Server& b) { return rank(a) < rank(b); });
}

std::vector<std::string> unique_folder_names(const std::vector<std::string>& names) {
  std::vector<std::string> kept;
  std::unordered_set<std::string> taken;
  for (const auto& name : names) {
    if (trim_white_space(name).empty()) continue;
    // The untrimmed name is compared, so "work" and "work " count as two folders and both stay.
    if (!taken.insert(name).second) continue;
    kept.push_back(name);
  }
  return kept;
}

}  // namespace korvalin::config
