// The usage log parser against nlohmann::json: for every line the same verdict and the same fields (dedupe key,
// counts, cost), and for the whole text the same totals and claimed keys, by the one-piece and the piecewise
// readers alike. The input is made valid UTF-8 first, as the scans only hand over valid text.
//
// Where the two readers differ on JSON itself, the log format decides (a line is one complete JSON value with only
// JSON white space after it), and the reference follows that choice:
// - a number beyond the range of a double is valid JSON: RFC 8259 leaves the range to the reader, and no field the
//   count reads takes such a number (as a count it is no 64-bit whole number, so 0). nlohmann::json refuses the
//   document, so the reference reads null in its place: the count treats both alike (no text, no object, no whole
//   number), and unlike a shorter number, null cannot join what follows into another number ("1e999e9");
// - a byte-order mark is no JSON white space, so a line that begins with one is skipped; nlohmann::json skips the
//   mark and reads the rest;
// - a NUL byte is no JSON white space either, and raw in a string it is a control character, so a line holding one
//   is skipped; nlohmann::json ends its input at a NUL after the value and accepts the line.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"
#include "usage/usage_line.hpp"
#include "usage/usage_parser.hpp"
#include "util/utf8.hpp"

using namespace korvalin;
using namespace korvalin::usage;
using Json = nlohmann::json;

namespace {

const Instant kCutoff = *read_rfc3339("2025-06-01T00:00:00Z");

// The DOM builder, keeping where a parse failed and on which token.
struct DomParser : nlohmann::detail::json_sax_dom_parser<Json> {
  using json_sax_dom_parser::json_sax_dom_parser;
  template <class Exception>
  bool parse_error(std::size_t end, const std::string& last_token, const Exception& e) {
    error_id = e.id;
    token_end = end;
    token = last_token;
    return false;
  }
  int error_id = 0;
  std::size_t token_end = 0;
  std::string token;
};

std::optional<Json> reference_parse(std::string_view line) {
  if (line.starts_with("\xEF\xBB\xBF") || line.find('\0') != std::string_view::npos) return std::nullopt;
  std::string text(line);
  for (;;) {
    Json root;
    DomParser dom(root, false);
    if (Json::sax_parse(text, &dom, nlohmann::detail::input_format_t::json, true)) return root;
    constexpr int kNumberOverflow = 406;
    if (dom.error_id != kNumberOverflow) return std::nullopt;
    text.replace(dom.token_end - dom.token.size(), dom.token.size(), "null");
  }
}

std::string_view text_member(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>()) : "";
}

std::uint64_t count_member(const Json& usage, const char* key) {
  const auto it = usage.find(key);
  return it != usage.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

// A line as far as the dedupe step, read from nlohmann::json's document.
std::optional<UsageLine> reference_line(std::string_view line) {
  const auto root = reference_parse(line);
  if (!root || !root->is_object() || root->empty()) return std::nullopt;
  const auto timestamp = root->find("timestamp");
  if (timestamp == root->end() || !timestamp->is_string()) return std::nullopt;
  const auto when = read_rfc3339(timestamp->get_ref<const std::string&>());
  if (!when || *when < kCutoff) return std::nullopt;
  const auto message_member = root->find("message");
  const Json& message = message_member != root->end() ? *message_member : *root;
  if (!message.is_object() || !message.contains("usage")) return std::nullopt;
  UsageLine u;
  const std::string_view id = text_member(message, "id"), request = text_member(*root, "requestId");
  if (!id.empty() || !request.empty()) u.key = std::string(id) + ":" + std::string(request);
  if (const Json& usage = message["usage"]; usage.is_object())
    u.counts = {count_member(usage, "input_tokens"), count_member(usage, "output_tokens"),
                count_member(usage, "cache_creation_input_tokens"), count_member(usage, "cache_read_input_tokens")};
  const TokenCounts& c = u.counts;
  if (c.input + c.output + c.cache_write + c.cache_read != 0) {
    const auto model = message.find("model");
    u.cost = cost_of(c, prices_for_model(model != message.end() && model->is_string()
                                             ? std::string_view(model->get_ref<const std::string&>())
                                             : "sonnet"));
  }
  return u;
}

bool same(const std::optional<UsageLine>& a, const std::optional<UsageLine>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return a->key == b->key && a->counts.input == b->counts.input && a->counts.output == b->counts.output &&
         a->counts.cache_write == b->counts.cache_write && a->counts.cache_read == b->counts.cache_read &&
         a->cost == b->cost;
}

// The text's lines as the log format cuts them, trimmed, the empty ones left out.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::size_t at = 0;;) {
    const std::size_t lf = text.find('\n', at);
    std::string_view line = text.substr(at, lf == std::string_view::npos ? std::string_view::npos : lf - at);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    line = trim_white_space(line);
    if (!line.empty()) out.push_back(line);
    if (lf == std::string_view::npos) return out;
    at = lf + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = utf8_lossy(fuzz::as_text(data, size));
  DedupeSet reference_seen;
  UsageSummary reference;
  const auto claim = [&](std::string&& key) { return reference_seen.insert(std::move(key)).second; };
  for (const std::string_view line : lines_of(text)) {
    auto expected = reference_line(line);
    fuzz::require(same(read_usage_line(line, kCutoff), expected), "the line reads differently: " + std::string(line));
    if (expected) apply_usage_line(std::move(*expected), claim, reference);
  }

  DedupeSet seen;
  UsageSummary whole;
  add_usage_from_jsonl(text, kCutoff, seen, whole);
  fuzz::require(whole == reference && seen == reference_seen, "the text adds up differently");
  DedupeSet pending_seen;
  UsageSummary pending_summary;
  PendingLog pending(pending_seen, pending_summary);
  pending.add(text, kCutoff);
  std::move(pending).commit(pending_seen, pending_summary);
  fuzz::require(pending_summary == whole && pending_seen == seen, "the piecewise reader adds up differently");

  const Json reply = Json::parse(usage_summary_to_json(whole), nullptr, false);
  fuzz::require(!reply.is_discarded() && reply["costUsd"].get<double>() == whole.costUsd,
                "the reply's cost does not read back: " + usage_summary_to_json(whole));
  return 0;
}
