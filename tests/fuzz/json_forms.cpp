// The JSON forms of the records, as the save commands take them: any JSON value is read without harm, and a record
// that is saved comes back through load_config in a form that saves again unchanged (a line height that is not
// finite is shown as null, which saves as the default). Forwards, read by the connect command, come back the same
// through their writer.
#include <filesystem>
#include <string>

#include "config/commands.hpp"
#include "config/config_file.hpp"
#include "config/forward.hpp"
#include "config/json_form.hpp"
#include "config/paths.hpp"
#include "fuzz_support.hpp"

using namespace korvalin;
using namespace korvalin::config;

namespace {

// The part of the load_config reply that holds what `save` stored; null when the configuration does not load.
using Part = OutJson (*)(const OutJson& reply);

std::string saved_form(Outcome (*save)(const Json&), const Json& value, Part part) {
  std::filesystem::remove(config_file_path());
  if (!save(value)) return {};
  auto loaded = load_config();
  fuzz::require(loaded.ok(), "a saved record does not load: " + (loaded ? "" : loaded.error()));
  return to_json_text(part(*loaded));
}

// Saves `value`; when it is taken, its reply form must save again and load the same, but for a null line height,
// which becomes the default and is stable from then on.
void round_trip(Outcome (*save)(const Json&), const Json& value, Part part, std::string_view what) {
  const std::string first = saved_form(save, value, part);
  if (first.empty()) return;
  const std::string second = saved_form(save, Json::parse(first), part);
  fuzz::require(!second.empty(), std::string(what) + ": the loaded form does not save: " + first);
  if (second == first) return;
  fuzz::require(first.find(R"("lineHeight":null)") != std::string::npos,
                std::string(what) + ": the loaded form saves differently: " + first + "\n" + second);
  fuzz::require(saved_form(save, Json::parse(second), part) == second,
                std::string(what) + ": the loaded form is not stable: " + second);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::private_home();
  const Json value = Json::parse(fuzz::as_text(data, size), nullptr, false);
  if (value.is_discarded()) return 0;
  round_trip(
      save_server, value, [](const OutJson& r) { return r["servers"].back(); }, "server");
  round_trip(
      save_settings, value, [](const OutJson& r) { return r["settings"]; }, "settings");
  round_trip(
      save_snippets, value, [](const OutJson& r) { return r["snippets"]; }, "snippets");
  if (auto forwards = forward_from_json(value)) {
    const std::string text = to_json_text(forwards_to_json(*forwards));
    auto again = forward_from_json(Json::parse(text));
    fuzz::require(again.ok() && *again == *forwards, "forwards read back differently: " + text);
  }
  return 0;
}
