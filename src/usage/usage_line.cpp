/*
 * Reads one log line in a single forward pass that checks the full JSON grammar but stores only
 * the wanted members. A Reader fills a LineFields: object walks the line, its message and its
 * usage, member routes each value to a field, and value skips the rest. Message members are
 * collected both from the line itself and from a nested message, since which of them counts is
 * known only at the end. Time filter, key and cost follow once the whole line has proved valid.
 * Stored views may point into the line, so its bytes must outlive the fields.
 */
#include "usage/usage_line.hpp"

#include <array>
#include <cstring>

namespace korvalin::usage {
namespace {

// Absent means the key never appeared, Other that its last value had an unwanted type. The
// difference matters for "message": Absent falls back to the line itself, Other drops the line.
enum class Kind : unsigned char { Absent, String, Object, Other };

// A string member's value: a view into the line, or the decoded text when the value has escapes.
struct TextField {
  Kind kind = Kind::Absent;
  bool decoded = false;
  std::string_view raw;
  std::string text;
  // Picks the view at call time. Moving a field, as member does with a finished message, can
  // relocate a short text and leave `raw` pointing at the old buffer.
  std::string_view value() const { return decoded ? std::string_view(text) : raw; }
};

struct MessageFields {
  TextField id;
  TextField model;
  Kind usage = Kind::Absent;
  TokenCounts counts;
};

struct LineFields {
  TextField timestamp;
  TextField request_id;
  Kind message = Kind::Absent;
  MessageFields message_fields;  // of the "message" object
  MessageFields own;             // of the line itself, the message when "message" is absent
};

enum class Level { Line, Message, Usage };
enum class Member { Other, Timestamp, RequestId, Message, Usage, Id, Model, Input, Output, CacheWrite, CacheRead };

// The same key has a meaning only at its own level: "id" inside the usage object is Other and gets
// skipped.
Member classify(Level level, std::string_view key) {
  switch (level) {
    case Level::Line:
      if (key == "timestamp") return Member::Timestamp;
      if (key == "requestId") return Member::RequestId;
      if (key == "message") return Member::Message;
      // The line may itself be the message, so its level accepts the message members too.
      [[fallthrough]];
    case Level::Message:
      if (key == "usage") return Member::Usage;
      if (key == "id") return Member::Id;
      if (key == "model") return Member::Model;
      return Member::Other;
    case Level::Usage:
      if (key == "input_tokens") return Member::Input;
      if (key == "output_tokens") return Member::Output;
      if (key == "cache_creation_input_tokens") return Member::CacheWrite;
      if (key == "cache_read_input_tokens") return Member::CacheRead;
      return Member::Other;
  }
  return Member::Other;
}

// Bytes that end the fast run inside a JSON string: the quote, the backslash and the control characters.
constexpr std::array<bool, 256> kStringStop = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}();

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Lead byte first, then six bits per following byte: U+00E9 becomes C3 A9. Surrogates never arrive
// here, because string pairs or refuses them first.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A strict RFC 8259 reader that validates the whole line and keeps only the members the usage count reads.
// Escaped surrogates must pair up (a lone one is refused, as by the common JSON libraries that produce UTF-8).
class Reader {
 public:
  explicit Reader(std::string_view s) : p_(s.data()), end_(s.data() + s.size()) {}

  bool line(LineFields& f) {
    ws();
    if (!at('{')) return false;
    bool members = false;
    if (!object(Level::Line, &f, nullptr, nullptr, members)) return false;
    ws();
    // object also accepts an empty object, so `members` is what refuses "{}" here.
    return p_ == end_ && members;
  }

 private:
  void ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  bool at(char c) const { return p_ < end_ && *p_ == c; }

  // Entered with p_ on the opening brace, left just past the closing one on success. Exactly one
  // of the three pointers is set, the one that fits `level`, and member dereferences it without a
  // check.
  bool object(Level level, LineFields* line, MessageFields* message, TokenCounts* counts, bool& members) {
    ++p_;
    ws();
    if (at('}')) {
      ++p_;
      return true;
    }
    members = true;
    for (;;) {
      if (!at('"')) return false;
      std::string_view key;
      if (!string(&key, key_)) return false;
      // Classified before the value is read: `key` may view key_, which an escaped key in a nested
      // object overwrites.
      const Member m = classify(level, key);
      ws();
      if (!at(':')) return false;
      ++p_;
      ws();
      if (!member(m, line, message, counts)) return false;
      ws();
      if (at(',')) {
        ++p_;
        // The loop starts again by demanding a quote, so a comma before the closing brace is
        // refused.
        ws();
        continue;
      }
      if (at('}')) {
        ++p_;
        return true;
      }
      return false;
    }
  }

  bool member(Member m, LineFields* line, MessageFields* message, TokenCounts* counts) {
    switch (m) {
      case Member::Timestamp: return text(line->timestamp);
      case Member::RequestId: return text(line->request_id);
      // With `line` set, the member belongs to the line itself, otherwise to the nested message
      // being read.
      case Member::Id: return text((line ? line->own : *message).id);
      case Member::Model: return text((line ? line->own : *message).model);
      case Member::Message: {
        if (!at('{')) {
          line->message = Kind::Other;
          // Drops what an earlier "message" left behind, so that a repeated key is decided by its
          // last value alone.
          line->message_fields = MessageFields{};
          return value();
        }
        // Read into a fresh record and moved in whole, so a second message replaces the first
        // instead of merging with it.
        MessageFields fields;
        bool members = false;
        if (!object(Level::Message, nullptr, &fields, nullptr, members)) return false;
        line->message = Kind::Object;
        line->message_fields = std::move(fields);
        return true;
      }
      case Member::Usage: {
        MessageFields& target = line ? line->own : *message;
        // Without this reset, a repeated usage object would keep counts of the first:
        // {"input_tokens":5} followed by {} must end with input 0.
        target.counts = TokenCounts{};
        if (!at('{')) {
          target.usage = Kind::Other;
          return value();
        }
        bool members = false;
        if (!object(Level::Usage, nullptr, nullptr, &target.counts, members)) return false;
        target.usage = Kind::Object;
        return true;
      }
      case Member::Input: return count(counts->input);
      case Member::Output: return count(counts->output);
      case Member::CacheWrite: return count(counts->cache_write);
      case Member::CacheRead: return count(counts->cache_read);
      case Member::Other: return value();
    }
    return false;
  }

  bool text(TextField& f) {
    if (!at('"')) {
      // The value is still validated, but nothing of an earlier string under the same key
      // survives.
      f.kind = Kind::Other;
      f.decoded = false;
      f.raw = {};
      f.text.clear();
      return value();
    }
    f.kind = Kind::String;
    f.text.clear();
    if (!string(&f.raw, f.text)) return false;
    // string points `raw` at f.text only when it had to decode escapes, so equal addresses tell
    // the two cases apart.
    f.decoded = f.raw.data() == f.text.data();
    return true;
  }

  // A count: a non-negative whole number token within 64 bits, else 0 (the value is still validated).
  bool count(std::uint64_t& out) {
    // Set first, so each early return below leaves 0, even when the key appeared before with a
    // usable count.
    out = 0;
    if (!(at('-') || (p_ < end_ && *p_ >= '0' && *p_ <= '9'))) return value();
    const char* start = p_;
    bool whole = false;
    if (!number(whole)) return false;
    // Valid numbers such as -0, 1.0 and 1e3 end here and count as 0: the test is on the written
    // form, not the value.
    if (!whole || *start == '-') return true;
    std::uint64_t v = 0;
    for (const char* q = start; q < p_; ++q) {
      const auto d = static_cast<std::uint64_t>(*q - '0');
      // Tests before multiplying, as the product could wrap. With v = 1844674407370955161 the
      // digit 5 still fits and gives the 64-bit maximum; the digit 6 lowers the limit to ...160,
      // so the count stays 0.
      if (v > (UINT64_MAX - d) / 10) return true;
      v = v * 10 + d;
    }
    out = v;
    return true;
  }

  // Consumes one JSON number; `whole` turns false as soon as a fraction or an exponent appears.
  bool number(bool& whole) {
    whole = true;
    if (at('-')) ++p_;
    if (p_ >= end_) return false;
    if (*p_ == '0') {
      // No further digit is taken after a leading zero. For 012 the reader stops at the 1, and the
      // caller refuses it because it expects a comma or a closing bracket.
      ++p_;
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    } else {
      return false;
    }
    if (at('.')) {
      whole = false;
      ++p_;
      if (!digits()) return false;
    }
    if (at('e') || at('E')) {
      whole = false;
      ++p_;
      if (at('+') || at('-')) ++p_;
      if (!digits()) return false;
    }
    return true;
  }

  bool digits() {
    const char* start = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ != start;
  }

  bool literal(const char* word, std::size_t n) {
    // The length test comes first so that memcmp cannot read past the end of the line.
    if (static_cast<std::size_t>(end_ - p_) < n || std::memcmp(p_, word, n) != 0) return false;
    p_ += n;
    return true;
  }

  // A string at p_. `raw` becomes a view of its content when it has no escapes; otherwise the decoded content is
  // put in `decoded` and `raw` views that. Pass raw = nullptr to validate only.
  bool string(std::string_view* raw, std::string& decoded) {
    // Steps over the opening quote, which each caller has already tested for.
    ++p_;
    const char* start = p_;
    while (p_ < end_ && !kStringStop[static_cast<unsigned char>(*p_)]) ++p_;
    if (p_ >= end_) return false;
    if (*p_ == '"') {
      if (raw) *raw = std::string_view(start, static_cast<std::size_t>(p_ - start));
      ++p_;
      return true;
    }
    // The fast run stopped at a backslash or a control character. The bytes passed so far start
    // the decoded text, and the loop goes on from the stopping byte.
    if (raw) decoded.assign(start, static_cast<std::size_t>(p_ - start));
    while (p_ < end_) {
      const char c = *p_;
      if (c == '"') {
        ++p_;
        // This view lasts only as long as `decoded` is neither changed nor moved.
        if (raw) *raw = decoded;
        return true;
      }
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        const char* run = p_;
        while (p_ < end_ && !kStringStop[static_cast<unsigned char>(*p_)]) ++p_;
        if (raw) decoded.append(run, static_cast<std::size_t>(p_ - run));
        continue;
      }
      ++p_;
      if (p_ >= end_) return false;
      char plain = 0;
      switch (*p_) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': {
          char32_t unit;
          if (!hex4(unit)) return false;
          if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            char32_t low;
            if (!(end_ - p_ >= 2 && p_[0] == '\\' && p_[1] == 'u')) return false;
            // Skips the second backslash, since hex4 expects p_ on the "u".
            ++p_;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            // Each half carries ten bits above 0x10000: D83D and DE00 give 0x10000 + 0xF400 +
            // 0x200 = U+1F600.
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          }
          if (raw) append_utf8(decoded, unit);
          // hex4 has already moved past the whole escape, so the shared step after the switch must
          // not run.
          continue;
        }
        default: return false;
      }
      ++p_;
      if (raw) decoded += plain;
    }
    return false;
  }

  // p_ at the "u" of an escape; reads it and four hex digits.
  bool hex4(char32_t& unit) {
    // Five bytes are the "u" and its four digits, which keeps p_[1] to p_[4] in range.
    if (end_ - p_ < 5) return false;
    unit = 0;
    for (int i = 1; i <= 4; ++i) {
      const int h = hex_value(p_[i]);
      if (h < 0) return false;
      unit = unit * 16 + static_cast<char32_t>(h);
    }
    p_ += 5;
    return true;
  }

  // Validates any value at p_ without keeping it; containers are walked with an explicit stack.
  bool value() {
    // The walk ends when the stack is back at its entry depth. For [{"a":1}] it grows to "[{", and
    // after the 1 both closers are taken in one run of the inner loop.
    const std::size_t base = stack_.size();
    for (;;) {
      // A value starts here.
      if (p_ >= end_) return false;
      bool opened = false;
      switch (*p_) {
        case '{':
          ++p_;
          ws();
          if (at('}')) {
            ++p_;
            // An empty container is a finished value: it is never pushed and goes straight to the
            // closing step.
            break;
          }
          stack_ += '{';
          if (!key()) return false;
          // A value must follow now, so the closing step is skipped; an array that opens with a
          // comma then fails as a bad number.
          opened = true;
          break;
        case '[':
          ++p_;
          ws();
          if (at(']')) {
            ++p_;
            break;
          }
          stack_ += '[';
          opened = true;
          break;
        case '"':
          if (!string(nullptr, scratch_)) return false;
          break;
        case 't':
          if (!literal("true", 4)) return false;
          break;
        case 'f':
          if (!literal("false", 5)) return false;
          break;
        case 'n':
          if (!literal("null", 4)) return false;
          break;
        default: {
          bool whole;
          // Any byte that starts no other value lands here, and number refuses it unless it is a
          // minus or a digit.
          if (!number(whole)) return false;
        }
      }
      if (opened) continue;
      // After a value: close containers until one takes a next element.
      for (;;) {
        if (stack_.size() == base) return true;
        ws();
        if (at(',')) {
          ++p_;
          ws();
          // After a comma an object needs a key, an array goes straight to its next value. A
          // trailing comma fails either way: key wants a quote, and no value starts with a closing
          // bracket.
          if (stack_.back() == '{' && !key()) return false;
          break;
        }
        if (at(stack_.back() == '{' ? '}' : ']')) {
          ++p_;
          stack_.pop_back();
          continue;
        }
        return false;
      }
    }
  }

  // A member's key and colon inside a skipped object; leaves p_ at the value.
  bool key() {
    if (!at('"') || !string(nullptr, scratch_)) return false;
    ws();
    if (!at(':')) return false;
    ++p_;
    ws();
    return true;
  }

  const char* p_;
  const char* end_;
  // Decoded form of the latest key that had escapes.
  std::string key_;
  // Fills the buffer parameter of validate-only string calls, which write nothing to it.
  std::string scratch_;
  // One opening bracket per container that value has open; this takes the place of recursion.
  std::string stack_;
};

}  // namespace

std::optional<UsageLine> read_usage_line(std::string_view line, Instant cutoff) {
  LineFields f;
  // The Reader may be a temporary: stored values view the line or text owned by `f`, never its
  // buffers.
  if (!Reader(line).line(f)) return std::nullopt;
  if (f.timestamp.kind != Kind::String) return std::nullopt;
  const auto when = read_rfc3339(f.timestamp.value());
  if (!when || *when < cutoff) return std::nullopt;
  const MessageFields* m = &f.own;
  // A "message" of any type hides the line's own members, so {"message":null,"usage":{}} is
  // dropped even with a good timestamp.
  if (f.message != Kind::Absent) {
    if (f.message != Kind::Object) return std::nullopt;
    m = &f.message_fields;
  }
  // A "usage" of another type, such as null, passes with zero counts, so the line can still claim
  // its key.
  if (m->usage == Kind::Absent) return std::nullopt;
  UsageLine u;
  const std::string_view id = m->id.kind == Kind::String ? m->id.value() : std::string_view();
  const std::string_view request = f.request_id.kind == Kind::String ? f.request_id.value() : std::string_view();
  if (!id.empty() || !request.empty()) {
    u.key.reserve(id.size() + 1 + request.size());
    // The colon is there even when one part is empty: id "m1" alone gives "m1:", distinct from
    // request "m1" alone, ":m1".
    u.key.append(id).append(1, ':').append(request);
  }
  u.counts = m->counts;
  const std::uint64_t sum = u.counts.input + u.counts.output + u.counts.cache_write + u.counts.cache_read;
  if (sum != 0) {
    // A missing or non-string model is priced as "sonnet"; an empty string is passed on as it is.
    const std::string_view model = m->model.kind == Kind::String ? m->model.value() : std::string_view("sonnet");
    u.cost = cost_of(u.counts, prices_for_model(model));
  }
  return u;
}

}  // namespace korvalin::usage
