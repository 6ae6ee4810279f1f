// servers.toml: the reader takes any bytes without harm, and what it reads survives the writer: reading the
// written document gives the same configuration, and writing that gives the same document again. The reply form
// of what was read is JSON that reads back.
#include <cmath>
#include <string>

#include "config/json_form.hpp"
#include "config/toml_read.hpp"
#include "config/toml_write.hpp"
#include "core/outcome.hpp"
#include "fuzz_support.hpp"

using namespace korvalin;
using namespace korvalin::config;

namespace {

// Equal, where a line height that is not a number equals any other that is not.
bool same(Config a, Config b) {
  if (std::isnan(a.settings.lineHeight) && std::isnan(b.settings.lineHeight))
    a.settings.lineHeight = b.settings.lineHeight = 0;
  return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto first = config_from_toml(fuzz::as_text(data, size));
  if (!first) return 0;
  const std::string written = config_to_toml(*first);
  auto second = config_from_toml(written);
  fuzz::require(second.ok(), "the written document does not read: " + (second ? "" : second.error()) + "\n" + written);
  fuzz::require(same(*first, *second), "the written document reads as another configuration:\n" + written);
  fuzz::require(config_to_toml(*second) == written, "writing it again gives another document:\n" + written);
  const std::string reply = to_json_text(config_to_json(*first));
  fuzz::require(nlohmann::json::accept(reply), "the reply is not JSON: " + reply);
  return 0;
}
