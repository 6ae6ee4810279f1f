#pragma once
// Changes to the lists of saved entries and folders, made between a load and a save.
#include <string>
#include <vector>

#include "config/records.hpp"

namespace korvalin::config {

// Stable reorder: entries named in `ids` first, in the order of their (last) position there; the others after
// them in their old order. Ids are compared byte for byte. Lists of fewer than two entries are left alone.
void sort_servers_by_ids(std::vector<Server>& servers, const std::vector<std::string>& ids);

// The folder names save_folders keeps: not empty or white space only, no exact repeat (the first wins), each
// kept untrimmed, in order.
std::vector<std::string> unique_folder_names(const std::vector<std::string>& names);

}  // namespace korvalin::config
