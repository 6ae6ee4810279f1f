/*
 * Looks up a command's arguments by key in the call's payload and converts them with the json_read
 * readers, passing every failure through `refuse`, which adds the key and command. `value` does
 * the lookup for all accessors; `typed` adds the conversion of a required value, while
 * `optional_text` and `record` treat the found value themselves.
 */
#include "core/command_types.hpp"

#include "core/json_read.hpp"

namespace korvalin {

Result<const Json*> Args::value(std::string_view key, bool optional) const {
  // Tested first because std::get<Json> below would throw on a bytes payload. Optional keys are
  // refused here too.
  if (std::holds_alternative<BytesPayload>(*payload_))
    return refuse(key, "command " + std::string(command_) + " expected a value for key " + std::string(key) +
                           " but the IPC call used a bytes payload");
  const Json& obj = std::get<Json>(*payload_);
  if (obj.is_object()) {
    auto it = obj.find(std::string(key));
    // Points into the payload, not at a copy, so it must not outlive the payload.
    if (it != obj.end()) return &*it;
  }
  if (optional) return static_cast<const Json*>(nullptr);
  return refuse(key, "command " + std::string(command_) + " missing required key " + std::string(key));
}

template <class T>
Result<T> Args::typed(std::string_view key, Result<T> (*reader)(const Json&)) const {
  // Looked up as required, so a successful result is never nullptr and can be dereferenced. A
  // present null still reaches the reader, which refuses it by type.
  auto v = value(key);
  if (!v) return std::move(v).take_error();
  auto r = reader(**v);
  if (!r) return refuse(key, r.error());
  return r;
}

Result<std::string> Args::text(std::string_view key) const { return typed(key, &json_read::read_string); }
Result<bool> Args::boolean(std::string_view key) const { return typed(key, &json_read::read_bool); }
Result<std::uint16_t> Args::u16(std::string_view key) const { return typed(key, &json_read::read_u16); }
Result<std::uint32_t> Args::u32(std::string_view key) const { return typed(key, &json_read::read_u32); }
Result<std::uint64_t> Args::u64(std::string_view key) const { return typed(key, &json_read::read_u64); }
Result<std::vector<std::string>> Args::text_list(std::string_view key) const {
  return typed(key, &json_read::read_string_list);
}

Result<std::optional<std::string>> Args::optional_text(std::string_view key) const {
  auto v = value(key, true);
  if (!v) return std::move(v).take_error();
  const Json* j = *v;
  if (j == nullptr || j->is_null()) return std::optional<std::string>{};
  if (!j->is_string()) return refuse(key, json_read::invalid_type(*j, "a string"));
  return std::optional<std::string>(j->get<std::string>());
}

Result<Json> Args::record(std::string_view key) const {
  auto v = value(key);
  if (!v) return std::move(v).take_error();
  return **v;
}

Error Args::refuse(std::string_view key, std::string_view message) const {
  return err(invalid_args(key, command_, message));
}

}  // namespace korvalin
