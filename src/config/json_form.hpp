#pragma once
// The JSON forms of the records: the readers of command arguments, and the writers of the load_config and
// save_server replies.
#include <map>
#include <string>
#include <vector>

#include "config/records.hpp"
#include "core/outcome.hpp"
#include "util/result.hpp"

namespace korvalin::config {

// Each record as an object or as an array of its fields in declaration order. The error is the reader message
// alone; the command wraps it in its refusal text. (forward_from_json is in config/forward.hpp.)
Result<Server> server_from_json(const Json& value);
Result<Settings> settings_from_json(const Json& value);
Result<Snippet> snippet_from_json(const Json& value);
// An array of snippets.
Result<std::vector<Snippet>> snippets_from_json(const Json& value);

// Members in declaration order, absent optional texts as null, empty lists as [].
OutJson config_to_json(const Config& config);
OutJson settings_to_json(const Settings& settings);
OutJson server_to_json(const Server& server);
OutJson forwards_to_json(const std::vector<Forward>& forwards);
OutJson snippets_to_json(const std::vector<Snippet>& snippets);
OutJson keybinds_to_json(const std::map<std::string, std::string>& keybinds);
// The shortest text that reads back as the same 32-bit value (1 as 1.0); null when not finite.
OutJson line_height_to_json(float line_height);

}  // namespace korvalin::config
