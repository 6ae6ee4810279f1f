// The line parser and the summary: one row per rule.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "usage/usage_parser.hpp"

namespace korvalin::usage {
namespace {

// Feeds small JSONL texts to the usage parser and checks what it counts, prices and writes out.
// Most tests go through `line`, which builds a log line with a timestamp, and `scan`, which runs
// the parser on a text with an empty dedupe set and a zero summary, so nothing carries over
// between calls. Tests of state across texts hold the set and summary themselves. This cutoff is
// the default for `scan`, and the default stamp of `line` lies twelve hours after it, so a line is
// dropped for its age only where a test passes another stamp. The last tests call the formatters
// and the timestamp reader directly.
const Instant kCutoff = *read_rfc3339("2025-06-01T00:00:00Z");

// The set lives only for this call: duplicates are found within `text`, and a second call with the
// same text counts it again.
UsageSummary scan(const std::string& text, Instant cutoff = kCutoff) {
  DedupeSet seen;
  UsageSummary s;
  add_usage_from_jsonl(text, cutoff, seen, s);
  return s;
}

// A counted line with the given members spliced in after the timestamp.
std::string line(const std::string& members, const std::string& ts = "2025-06-01T12:00:00Z") {
  // The members go in as raw text, so a caller can pass broken JSON or repeat a key on purpose.
  // Empty members also drop the comma, which leaves a valid object holding the timestamp alone.
  return R"({"timestamp":")" + ts + "\"" + (members.empty() ? "" : "," + members) + "}";
}

// The smallest usage that counts. It carries no id, so repeating it in one text adds a message
// each time, and a row's totals show how many lines were accepted.
const std::string kIn1 = R"("usage":{"input_tokens":1})";

// Two totals are needed to tell a dropped line from a count read as 0. Rows on unreadable input
// counts add `"output_tokens":1`, so the line survives the all-zero rule and gives 1 message with
// input 0, where a dropped line gives 0 and 0.
struct LineCase {
  const char* what;
  std::string text;
  std::uint64_t messages;
  std::uint64_t input;
};

class Lines : public ::testing::TestWithParam<LineCase> {};

TEST_P(Lines, CountAsTheRulesSay) {
  const auto& c = GetParam();
  const UsageSummary s = scan(c.text);
  EXPECT_EQ(s.messages, c.messages) << c.what;
  EXPECT_EQ(s.input, c.input) << c.what;
}

// Expected totals follow from the whole text of a row. A lone CR leaves both objects on one line,
// which is not a single JSON value, so neither counts. 08:59:59+09:00 is 23:59:59Z of the day
// before, one second too early, while 19:00:00.12-05:00 is just past midnight UTC and counts. Sums
// are modulo 2^64: 18446744073709551615 + 1 + 1 gives 1 over three messages. Within one line,
// 18446744073709551615 + 1 gives 0, so that line is skipped as empty, yet its id is taken and the
// next line with it is a duplicate.
INSTANTIATE_TEST_SUITE_P(
    Parser, Lines,
    ::testing::Values(
        // splitting and trimming
        LineCase{"LF", line(kIn1) + "\n" + line(kIn1) + "\n", 2, 2},
        LineCase{"CRLF", line(kIn1) + "\r\n" + line(kIn1) + "\r\n", 2, 2},
        LineCase{"last line without LF", line(kIn1) + "\n" + line(kIn1), 2, 2},
        LineCase{"CR alone does not end a line", line(kIn1) + "\r" + line(kIn1), 0, 0},
        LineCase{"blank lines and padding", "\n  \t\n\t " + line(kIn1) + " \t\n\n", 1, 1},
        LineCase{"Unicode white space trimmed", "\u3000\u00a0" + line(kIn1) + "\u2029\u0085", 1, 1},
        LineCase{"a byte-order mark costs the first line", "\ufeff" + line(kIn1) + "\n" + line(kIn1), 1, 1},
        // whole JSON value
        LineCase{"object then text", line(kIn1) + " x", 0, 0}, LineCase{"two objects", line(kIn1) + line(kIn1), 0, 0},
        LineCase{"JSON white space after", line(kIn1) + " \t\r", 1, 1},
        LineCase{"NUL after the value", line(kIn1) + std::string(1, '\0') + "x", 0, 0},
        LineCase{"a number beyond double range is JSON", line(kIn1 + ",\"x\":-1e400"), 1, 1},
        LineCase{"a count beyond double range counts 0", line(R"("usage":{"input_tokens":1e400,"output_tokens":1})"), 1,
                 0},
        LineCase{"array", "[" + line(kIn1) + "]", 0, 0}, LineCase{"empty object", "{}", 0, 0},
        LineCase{"string", R"("usage")", 0, 0},
        LineCase{"raw control character in a string", line(kIn1 + ",\"x\":\"a\tb\""), 0, 0},
        LineCase{"bad literal anywhere", line(kIn1 + R"(,"x":[1,{"y":tru}])"), 0, 0},
        LineCase{"deep nesting is read", line(kIn1 + ",\"x\":" + std::string(100000, '[') + std::string(100000, ']')),
                 1, 1},
        LineCase{"deep nesting unclosed", line(kIn1 + ",\"x\":" + std::string(100000, '[')), 0, 0},
        LineCase{"escaped key spells usage", line(R"("us\u0061ge":{"input_tokens":1})"), 1, 1},
        LineCase{"escaped key in the usage object", line(R"("usage":{"input\u005ftokens":4})"), 1, 4},
        LineCase{"duplicate keys: the last counts", line(R"("usage":{"input_tokens":1},"usage":{"output_tokens":2})"),
                 1, 0},
        // timestamps
        LineCase{"at the cutoff", line(kIn1, "2025-06-01T00:00:00Z"), 1, 1},
        LineCase{"one ns before", line(kIn1, "2025-05-31T23:59:59.999999999Z"), 0, 0},
        LineCase{"offset moves the instant", line(kIn1, "2025-06-01T08:59:59+09:00"), 0, 0},
        LineCase{"negative offset", line(kIn1, "2025-05-31T19:00:00.1234567891-05:00"), 1, 1},
        LineCase{"fraction with offset", line(kIn1, "2025-06-01T12:00:00.5+02:00"), 1, 1},
        LineCase{"no offset", line(kIn1, "2025-06-01T12:00:00"), 0, 0},
        LineCase{"hours-only offset", line(kIn1, "2025-06-01T12:00:00+02"), 0, 0},
        LineCase{"not a leap day", line(kIn1, "2025-02-29T12:00:00Z"), 0, 0},
        LineCase{"year 9999", line(kIn1, "9999-12-31T23:59:59Z"), 1, 1},
        LineCase{"year 0001", line(kIn1, "0001-01-01T00:00:00Z"), 0, 0},
        LineCase{"number timestamp", R"({"timestamp":1748779200,"usage":{"input_tokens":1}})", 0, 0},
        LineCase{"no timestamp", R"({"usage":{"input_tokens":1}})", 0, 0},
        // message selection
        LineCase{"top level serves as the message", line(R"("id":"m","model":"x","usage":{"input_tokens":3})"), 1, 3},
        LineCase{"message object", line(R"("message":{"usage":{"input_tokens":5}})"), 1, 5},
        LineCase{"message string hides a top-level usage", line(R"("message":"hi",)" + kIn1), 0, 0},
        LineCase{"message null", line(R"("message":null,)" + kIn1), 0, 0},
        LineCase{"message array", line(R"("message":[],)" + kIn1), 0, 0},
        LineCase{"message without usage", line(R"("message":{"id":"m"},)" + kIn1), 0, 0},
        // counts
        LineCase{"12.0 counts 0", line(R"("usage":{"input_tokens":12.0,"output_tokens":1})"), 1, 0},
        LineCase{"string counts 0", line(R"("usage":{"input_tokens":"12","output_tokens":1})"), 1, 0},
        LineCase{"negative counts 0", line(R"("usage":{"input_tokens":-3,"output_tokens":1})"), 1, 0},
        LineCase{"exponent counts 0", line(R"("usage":{"input_tokens":1e3,"output_tokens":1})"), 1, 0},
        LineCase{"largest u64", line(R"("usage":{"input_tokens":18446744073709551615})"), 1, 18446744073709551615u},
        LineCase{"beyond u64 counts 0, line kept",
                 line(R"("usage":{"input_tokens":18446744073709551616,"output_tokens":1})"), 1, 0},
        LineCase{"u64 wraps",
                 line(R"("usage":{"input_tokens":18446744073709551615})") + "\n" + line(kIn1) + "\n" + line(kIn1), 3,
                 1},
        LineCase{"all zeros skipped", line(R"("usage":{"input_tokens":0})"), 0, 0},
        LineCase{"a sum wrapping to 0 is skipped and still claims its key",
                 line(R"("id":"w","usage":{"input_tokens":18446744073709551615,"output_tokens":1})") + "\n" +
                     line(R"("id":"w","usage":{"input_tokens":5})"),
                 0, 0},
        LineCase{"usage not an object", line(R"("usage":7)"), 0, 0}));

// A key is the message id, a colon and the request id, with an absent part left empty. The cases
// settle which lines get a key, when it is claimed and which copy is kept.
TEST(Parser, DedupeKeys) {
  const std::string a = line(R"("message":{"id":"m1","usage":{"input_tokens":1}},"requestId":"r1")");
  // Same key as `a` but ten times the input, so the sum tells the outcomes apart: 1 if the first
  // copy is kept, 10 if the last, 11 if both.
  const std::string a2 = line(R"("message":{"id":"m1","usage":{"input_tokens":10}},"requestId":"r1")");
  EXPECT_EQ(scan(a + "\n" + a2).input, 1u) << "first copy wins";
  const std::string none = line(kIn1);
  EXPECT_EQ(scan(none + "\n" + none).messages, 2u) << "no key, never deduplicated";
  const std::string empty = line(R"("message":{"id":"","usage":{"input_tokens":1}},"requestId":"")");
  EXPECT_EQ(scan(empty + "\n" + empty).messages, 2u) << "empty ids form no key";
  // Only a request id gives ":r"; only an id gives "m:"; they are different keys.
  const std::string req = line(R"("requestId":"r",)" + kIn1);
  const std::string id = line(R"("id":"r",)" + kIn1);
  // Three lines, two messages: the second `req` repeats ":r", while `id` has the key "r:" and
  // counts. If the colon were left out, both keys would be "r" and the result would be 1.
  EXPECT_EQ(scan(req + "\n" + req + "\n" + id).messages, 2u);
  // The key is the concatenation, so these two collide.
  EXPECT_EQ(scan(line(R"("id":"a:b","requestId":"c",)" + kIn1) + "\n" + line(R"("id":"a","requestId":"b:c",)" + kIn1))
                .messages,
            1u);
  // A zero or null usage still claims the key; a line without usage claims nothing.
  const std::string zero = line(R"("message":{"id":"m","usage":{"input_tokens":0}})");
  // Here the usage member exists with the value null; in the next line it is absent. That
  // difference decides whether the id is claimed.
  const std::string null_usage = line(R"("message":{"id":"m","usage":null})");
  const std::string no_usage = line(R"("message":{"id":"m"})");
  const std::string full = line(R"("message":{"id":"m","usage":{"input_tokens":9}})");
  // The zero line adds no message but has already taken "m:", so the 9 tokens of `full` are
  // dropped as a duplicate.
  EXPECT_EQ(scan(zero + "\n" + full).messages, 0u);
  EXPECT_EQ(scan(null_usage + "\n" + full).messages, 0u);
  EXPECT_EQ(scan(no_usage + "\n" + full).input, 9u);
  // A line before the cutoff claims nothing either.
  EXPECT_EQ(
      scan(line(R"("message":{"id":"m","usage":{"input_tokens":1}})", "2025-05-01T00:00:00Z") + "\n" + full).input, 9u);
  // The id is read after unescaping.
  EXPECT_EQ(scan(line(R"("id":"m\u0031",)" + kIn1) + "\n" + line(R"("id":"m1",)" + kIn1)).messages, 1u);
}

// A scan of several logs passes one set and one summary through every call, so a line copied into
// a second log counts once.
TEST(Parser, OneSetAcrossTextsOfAScan) {
  const std::string a = line(R"("message":{"id":"m1","usage":{"input_tokens":1}},"requestId":"r1")");
  DedupeSet seen;
  UsageSummary s;
  add_usage_from_jsonl(a, kCutoff, seen, s);
  add_usage_from_jsonl(a, kCutoff, seen, s);
  EXPECT_EQ(s.messages, 1u);
  // With a new set the same text counts again, so the memory of seen keys is in the caller's set
  // and not in the parser.
  EXPECT_EQ(scan(a).messages, 1u);
}

// Takes the members without the timestamp; the line must be one that counts, since a skipped line
// also shows a cost of 0.
double cost_of_line(const std::string& members) { return scan(line(members)).costUsd; }

// Rates are per million tokens, so a count of 1000000 makes the expected cost the rate itself.
// Comparisons are exact, without a tolerance.
TEST(Parser, PricesByModelFamily) {
  const std::string usage = R"("usage":{"input_tokens":1000000})";
  struct Row {
    // Raw JSON text, so a string needs its own quotes; without them `5` is a number, which is no
    // model name and gets the default rate.
    const char* model;  // JSON value of "model", or nullptr for none
    double cost;
  };
  // The family is found anywhere in the name, whatever its case. "opus haiku" costs 15.0, so opus
  // wins over haiku when both appear, and a name with neither falls to the default of 3.0.
  for (const Row& r :
       {Row{R"("claude-opus-4-1")", 15.0}, Row{R"("Claude-Opus")", 15.0}, Row{R"("claude-3-5-HAIKU")", 0.8},
        Row{R"("opus haiku")", 15.0}, Row{nullptr, 3.0}, Row{"5", 3.0}, Row{R"("gpt-4o")", 3.0}, Row{R"("")", 3.0},
        Row{"\"HAI\u212AU\"", 0.8},  // KELVIN SIGN lower-cases to "k"
        Row{"\"HA\u0130KU\"", 3.0},  // U+0130 lower-cases to "i" and a combining dot
        Row{R"("\u004fPUS")", 15.0}}) {
    const std::string members = r.model ? std::string("\"model\":") + r.model + "," + usage : usage;
    EXPECT_EQ(cost_of_line(members), r.cost) << (r.model ? r.model : "none");
  }
  // The last digit fixes the order of operations: the rate is divided by 1e6 first and then
  // multiplied by the count. Multiplying first would give 10 * 0.8 = 8, then 8e-6, a different
  // double.
  EXPECT_EQ(cost_of_line(R"("model":"haiku","usage":{"input_tokens":10})"), 8.000000000000001e-6);
  EXPECT_EQ(cost_of_line(R"("usage":{"input_tokens":1000000})"), 3.0);
  // Each count at its own rate: cache write is the creation count.
  EXPECT_EQ(cost_of_line(R"("model":"opus","usage":{"cache_creation_input_tokens":1000000})"), 18.75);
  EXPECT_EQ(cost_of_line(R"("model":"opus","usage":{"cache_read_input_tokens":1000000})"), 1.5);
  EXPECT_EQ(cost_of_line(R"("model":"haiku","usage":{"output_tokens":1000000})"), 4.0);
}

TEST(Parser, CostKeepsItsGrouping) {
  // Counts whose cost depends on the grouping of the four products.
  const TokenCounts c{1715088, 5325586, 513215, 374503};
  // The line scanned below names no model, so it is priced with these same defaults.
  const Prices& p = kDefaultPrices;
  // Input, output, cache write, cache read: the order in which the products are added, and also
  // the order of the values in `c`.
  const double a = 1715088 * (p.input / 1e6), b = 5325586 * (p.output / 1e6), w = 513215 * (p.cache_write / 1e6),
               r = 374503 * (p.cache_read / 1e6);
  // These guards stop the test if the prices change so that the groupings agree, since the checks
  // after them would then pass for any order of addition.
  ASSERT_NE(((a + b) + w) + r, (a + b) + (w + r));
  ASSERT_NE(((a + b) + w) + r, a + (b + (w + r)));
  ASSERT_NE(((a + b) + w) + r, ((r + w) + b) + a);
  EXPECT_EQ(cost_of(c, p), ((a + b) + w) + r);
  // The members stand in another order than the sum, so adding costs as they are met in the text
  // would show.
  const UsageSummary s =
      scan(line(R"("usage":{"cache_read_input_tokens":374503,"input_tokens":1715088,"output_tokens":5325586,)"
                R"("cache_creation_input_tokens":513215})"));
  EXPECT_EQ(s.costUsd, ((a + b) + w) + r);
  EXPECT_EQ(s.cacheWrite, 513215u);
  EXPECT_EQ(s.cacheRead, 374503u);
  EXPECT_EQ(s.output, 5325586u);
}

// The reader accepts exactly the JSON that a strict reference reader accepts.
TEST(Parser, AcceptsWhatStrictJsonAccepts) {
  // Each value becomes an extra member "x" beside a usage that counts, so only the validity of the
  // JSON decides whether the line gives a message.
  for (const char* v : {"0",
                        "-0",
                        "1.5",
                        "-1.5e+3",
                        "1E5",
                        "01",
                        "1.",
                        ".5",
                        "-",
                        "+1",
                        "1e",
                        "1e+",
                        "true",
                        "false",
                        "null",
                        "nul",
                        "truee",
                        R"("a\"b")",
                        R"("\u00e9\ud83d\ude00")",
                        R"("\ud83d")",
                        R"("\ude00")",
                        R"("\ud83dx")",
                        R"("\x")",
                        R"("\u12")",
                        R"("\/\b\f\n\r\t")",
                        "[]",
                        "[1,]",
                        "[,1]",
                        "{}",
                        R"({"a":1,})",
                        R"({"a" : [ 1 , { } ] })",
                        R"({"a"})",
                        R"({1:2})",
                        "[1 2]",
                        "[[[]]]",
                        "[[[]]",
                        "\"\x01\"",
                        "\"\x7f\"",
                        " [ 1 ] "}) {
    const std::string text = line(kIn1 + ",\"x\":" + v);
    // The expected answer comes from the library for the whole line, so a new value can be added
    // without stating whether it is valid.
    const bool reference = nlohmann::json::accept(text);
    EXPECT_EQ(scan(text).messages == 1, reference) << v;
  }
}

// Costs are written with the fewest digits that read back as the same double. Plain notation runs
// from 0.00001 up to below 1e16, with ".0" on whole numbers; outside that range an exponent is
// used, with a plus sign when positive. Infinity and NaN have no JSON number and become null.
TEST(Summary, CostText) {
  struct Row {
    double v;
    const char* text;
  };
  for (const Row& r :
       {Row{0.0, "0.0"}, Row{3e-6, "3e-6"}, Row{8.000000000000001e-6, "8.000000000000001e-6"}, Row{0.021, "0.021"},
        Row{0.000015, "0.000015"}, Row{0.00001, "0.00001"}, Row{100.0, "100.0"}, Row{3.0, "3.0"},
        Row{1e15, "1000000000000000.0"}, Row{1.5e16, "1.5e+16"}, Row{1e16, "1e+16"}, Row{123456.789, "123456.789"},
        Row{1.25e300, "1.25e+300"}, Row{5e-324, "5e-324"}, Row{0.1 + 0.2, "0.30000000000000004"},
        Row{std::numeric_limits<double>::infinity(), "null"}, Row{std::nan(""), "null"}})
    EXPECT_EQ(cost_text(r.v), r.text) << r.text;
}

TEST(Summary, JsonForm) {
  EXPECT_EQ(usage_summary_to_json(UsageSummary{}),
            R"({"input":0,"output":0,"cacheRead":0,"cacheWrite":0,"costUsd":0.0,"messages":0,"found":false})");
  // Positional values: cache read (3) comes before cache write here, the reverse of `TokenCounts`.
  // The largest u64 must appear digit for digit; passing through a double would round it to
  // 18446744073709551616.
  const UsageSummary s{1, 2, 3, 18446744073709551615u, 0.000015, 6, true};
  EXPECT_EQ(usage_summary_to_json(s),
            R"({"input":1,"output":2,"cacheRead":3,"cacheWrite":18446744073709551615,"costUsd":0.000015,)"
            R"("messages":6,"found":true})");
}

// Seconds are rounded down and nanos count forward from them, so half a second before 1970 is -1
// and 500000000. Digits past the ninth are cut, not rounded. A leap second keeps the seconds of
// :59 and puts nanos at 1000000000, so code using nanos cannot assume they stay below that. An
// offset is subtracted: 12:00+09:00 and 03:00Z both give 1748746800.
TEST(Instant, ReadsRfc3339) {
  struct Row {
    const char* text;
    bool reads;
    std::int64_t seconds;
    std::uint32_t nanos;
  };
  for (const Row& r :
       {Row{"1970-01-01T00:00:00Z", true, 0, 0}, Row{"2025-06-01T12:00:00+09:00", true, 1748746800, 0},
        Row{"2025-06-01t03:00:00z", true, 1748746800, 0}, Row{"2024-02-29T00:00:00.000000001Z", true, 1709164800, 1},
        Row{"2025-06-01T12:00:00.1234567899Z", true, 1748779200, 123456789},
        Row{"1969-12-31T23:59:59.5Z", true, -1, 500000000}, Row{"0000-01-01T00:00:00Z", true, -62167219200, 0},
        Row{"2016-12-31T23:59:60Z", true, 1483228799, 1000000000},  // a leap second
        Row{"2025-06-01 12:00:00Z", false, 0, 0}, Row{"2025-06-01T12:00:00.Z", false, 0, 0},
        Row{"2025-06-01T24:00:00Z", false, 0, 0}, Row{"2025-13-01T00:00:00Z", false, 0, 0},
        Row{"2025-04-31T00:00:00Z", false, 0, 0}, Row{"2100-02-29T00:00:00Z", false, 0, 0},
        Row{"2025-06-01T12:00:00+0900", false, 0, 0}, Row{"2025-06-01T12:00:00+24:00", false, 0, 0},
        Row{"2025-06-01T12:00:00Z ", false, 0, 0}, Row{"2025-6-01T12:00:00Z", false, 0, 0}}) {
    const auto t = read_rfc3339(r.text);
    ASSERT_EQ(t.has_value(), r.reads) << r.text;
    // Refused texts have no instant to compare; the zeros in their rows are not checked.
    if (t) {
      EXPECT_EQ(t->seconds, r.seconds) << r.text;
      EXPECT_EQ(t->nanos, r.nanos) << r.text;
    }
  }
}

}  // namespace
}  // namespace korvalin::usage
