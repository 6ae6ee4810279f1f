// registry.json, the per-user key tree: any file is read without harm; where the file-manager entry's key can be
// written, its value reads back, and every value of another key that the file held reads as before, also once the
// key is deleted again.
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"
#include "platform/registry.hpp"

using namespace korvalin;

namespace {

constexpr std::string_view kKey = "Software\\Classes\\Directory\\Background\\shell\\Korvalin";

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

using Values = std::map<std::string, std::map<std::string, std::string>>;

// The text values of the keys of a file, for keys under no other name in another case, outside `kKey`'s branch.
Values values_outside_key(std::string_view text) {
  const auto j = nlohmann::json::parse(text, nullptr, false);
  Values out;
  if (!j.is_object()) return out;
  std::map<std::string, int> spellings;
  for (const auto& [key, values] : j.items()) ++spellings[lower(key)];
  const std::string branch = lower(kKey);
  for (const auto& [key, values] : j.items()) {
    const std::string k = lower(key);
    if (spellings[k] > 1 || k == branch || k.starts_with(branch + "\\") || !values.is_object()) continue;
    for (const auto& [name, value] : values.items())
      if (value.is_string()) out[key][name] = value.get<std::string>();
  }
  return out;
}

void require_kept(const platform::Registry& registry, const Values& values, std::string_view step) {
  for (const auto& [key, named] : values)
    for (const auto& [name, value] : named) {
      const auto now = registry.get_value(key, name);
      fuzz::require(now.ok() && *now == value, std::string(step) + " lost the value " + name + " of " + key);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path file = fuzz::private_home() / "registry.json";
  const std::string_view text = fuzz::as_text(data, size);
  fuzz::write_file(file, text);
  platform::Registry registry(file);
  (void)registry.key_exists(kKey);
  (void)registry.get_value(kKey, "");
  if (!registry.create_key(kKey)) return 0;

  const Values others = values_outside_key(text);
  fuzz::require(registry.key_exists(kKey), "a created key does not exist");
  fuzz::require(registry.set_value(kKey, "", "Open in Korvalin").ok(), "a created key takes no value");
  const auto label = registry.get_value(kKey, "");
  fuzz::require(label.ok() && *label == "Open in Korvalin", "a value does not read back");
  require_kept(registry, others, "writing");
  fuzz::require(registry.delete_key(kKey).ok(), "a key cannot be deleted");
  fuzz::require(!registry.key_exists(kKey), "a deleted key exists");
  require_kept(registry, others, "deleting");
  return 0;
}
