// The local usage scan on a large synthetic log tree.
//   bench_usage_scan generate DIR [MB] [seed]   writes DIR/.claude/projects (timestamps on 2025-05-31 and
//                                               2025-06-01 UTC, the latter counted) and prints its expected totals
//   bench_usage_scan scan DIR                   scans with "now" = 2025-06-02T00:00:00Z; prints the totals, the
//                                               time and the peak memory of this process
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "usage/local_scan.hpp"

namespace fs = std::filesystem;
using namespace korvalin::usage;

namespace {

// Picked with rng() % 3 in generate, so that divisor must change together with the number of
// entries here.
const char* const kModels[] = {"claude-sonnet-4-5-20250929", "claude-opus-4-1-20250805", "claude-3-5-haiku-20241022"};

std::string hex_id(std::mt19937_64& rng, int n) {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < n; ++i) s += kHex[rng() % 16];
  return s;
}

// The draw stays below 86400, so the time never leaves its day: 45296 gives 12:34:56. Counted
// stamps fall on 1 June, the others on 31 May.
std::string stamp(std::mt19937_64& rng, bool counted) {
  const unsigned secs = static_cast<unsigned>(rng() % 86400);
  char buf[40];
  std::snprintf(buf, sizeof buf, "2025-%s-%02uT%02u:%02u:%02u.%03uZ", counted ? "06" : "05", counted ? 1u : 31u,
                secs / 3600, secs / 60 % 60, secs % 60, static_cast<unsigned>(rng() % 1000));
  return buf;
}

// Tool output as the agent logs it: long, with escaped line ends, quotes and non-ASCII text.
std::string tool_text(std::mt19937_64& rng, std::size_t size) {
  // The doubled backslashes put JSON escapes, not real line ends or quotes, into the text, so it
  // can be pasted between quotes and still leave one record per line.
  static const char* const kPieces[] = {
      "    return value;\\n", "if (x < 10) {\\n",      "\\\"quoted\\\" ", "caf\\u00e9 ",
      "\\t- item\\n",         "path/to/file.cpp:42: ", "한국어 ",         "== "};
  // Whole pieces are appended until the size is reached, so the text may run slightly over but
  // never ends inside an escape or a multi-byte character.
  std::string s;
  while (s.size() < size) s += kPieces[rng() % 8];
  return s;
}

struct Totals {
  std::uint64_t input = 0, output = 0, cache_write = 0, cache_read = 0, messages = 0;
  double cost = 0;
};

// Every random choice draws from this one generator, so adding or removing a draw changes all the
// data that follows it for the same seed.
int generate(const fs::path& dir, std::uint64_t megabytes, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  const fs::path logs = dir / ".claude" / "projects";
  // Decimal megabytes: 500 means 500,000,000 bytes. With 0 the loop never runs, and the expected
  // totals are all zero.
  const std::uint64_t target = megabytes * 1000 * 1000;
  std::uint64_t written = 0;
  Totals t;
  int file_no = 0;
  while (written < target) {
    const std::string session = hex_id(rng, 8) + "-" + hex_id(rng, 4) + "-" + hex_id(rng, 4);
    const fs::path project = logs / ("-home-dev-project" + std::to_string(file_no % 12));
    // Most logs directly in the project folder, some a level deeper (sub-agent logs).
    const fs::path path = file_no % 5 == 4 ? project / session / "subagents" / ("agent-" + hex_id(rng, 8) + ".jsonl")
                                           : project / (session + ".jsonl");
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    // Between 1 and 64 MiB (a draw of 9 gives 10,485,760 bytes), cut to what is left of the
    // target. The subtraction cannot wrap, because the loop runs only while written is below
    // target.
    const std::uint64_t file_size = std::min<std::uint64_t>(target - written, (1 + rng() % 64) << 20);
    std::uint64_t in_file = 0;
    const std::string common = R"("isSidechain":false,"userType":"external","cwd":"/home/dev/project","sessionId":")" +
                               session + R"(","version":"1.0.100","gitBranch":"main")";
    while (in_file < file_size) {
      const bool counted = rng() % 2 == 0;
      std::string line;
      // About two lines in three are tool results without usage figures; they add bulk to parse
      // but nothing to the expected totals.
      if (rng() % 3 != 0) {
        line = R"({"parentUuid":")" + hex_id(rng, 32) + "\"," + common +
               R"(,"type":"user","message":{"role":"user","content":[{"tool_use_id":"toolu_)" + hex_id(rng, 24) +
               R"(","type":"tool_result","content":")" +
               tool_text(rng, 200 + rng() % (rng() % 10 == 0 ? 100000 : 4000)) + R"("}]},"uuid":")" + hex_id(rng, 32) +
               R"(","timestamp":")" + stamp(rng, counted) + "\"}\n";
      } else {
        const char* model = kModels[rng() % 3];
        const std::uint64_t in = rng() % 50, cw = rng() % 20000, cr = rng() % 200000, o = 1 + rng() % 4000;
        // Drawn once per message and repeated in each of its copies, which marks those lines as
        // one message.
        const std::string id = "msg_01" + hex_id(rng, 22), req = "req_011C" + hex_id(rng, 20);
        const std::string ts = stamp(rng, counted);
        const int copies = 1 + static_cast<int>(rng() % 3);  // one line per content block, same usage
        // Copies differ in their text and uuids but share ids, usage and timestamp. Three copies
        // with 500 output tokens must count as 500, not 1500.
        for (int c = 0; c < copies; ++c) {
          line += R"({"parentUuid":")" + hex_id(rng, 32) + "\"," + common + R"(,"message":{"id":")" + id +
                  R"(","type":"message","role":"assistant","model":")" + model +
                  R"(","content":[{"type":"text","text":")" + tool_text(rng, 100 + rng() % 1500) +
                  R"("}],"stop_reason":null,"stop_sequence":null,"usage":{"input_tokens":)" + std::to_string(in) +
                  R"(,"cache_creation_input_tokens":)" + std::to_string(cw) + R"(,"cache_read_input_tokens":)" +
                  std::to_string(cr) + R"(,"output_tokens":)" + std::to_string(o) +
                  R"(,"service_tier":"standard"}},"requestId":")" + req + R"(","type":"assistant","uuid":")" +
                  hex_id(rng, 32) + R"(","timestamp":")" + ts + "\"}\n";
        }
        // Stands outside the copy loop, so a message enters the totals once however many lines it
        // takes.
        if (counted) {
          t.input += in;
          t.output += o;
          t.cache_write += cw;
          t.cache_read += cr;
          t.messages += 1;
        }
      }
      // All copies of a message are written together, so none is split across files; the last
      // write may take the file past file_size.
      out << line;
      in_file += line.size();
    }
    written += in_file;
    ++file_no;
  }
  std::printf("generated %d files, %.1f MB in %s\n", file_no, static_cast<double>(written) / 1e6, logs.c_str());
  std::printf("expected input %llu output %llu cacheWrite %llu cacheRead %llu messages %llu\n",
              static_cast<unsigned long long>(t.input), static_cast<unsigned long long>(t.output),
              static_cast<unsigned long long>(t.cache_write), static_cast<unsigned long long>(t.cache_read),
              static_cast<unsigned long long>(t.messages));
  return 0;
}

int scan(const fs::path& dir) {
  // Midnight right after the counted day, fixed so that the result does not depend on when the
  // benchmark runs.
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1748822400));
  // The elapsed time comes from a separate monotonic clock, since the scan's own "now" stands
  // still.
  const auto start = std::chrono::steady_clock::now();
  const auto result = scan_local_usage(dir, [now] { return now; });
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!result.ok()) {
    std::fprintf(stderr, "%s\n", result.error().c_str());
    return 1;
  }
  // The peak covers the whole process up to here, so it is read before the summary is turned into
  // JSON. Generating is a separate run and does not raise it.
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("%s\n", usage_summary_to_json(result.value()).c_str());
  std::printf("seconds %.3f peak_rss_kib %ld\n", secs, ru.ru_maxrss);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "generate" && argc >= 3)
    return generate(argv[2], argc > 3 ? std::stoull(argv[3]) : 500, argc > 4 ? std::stoull(argv[4]) : 1);
  if (mode == "scan" && argc >= 3) return scan(argv[2]);
  std::fprintf(stderr, "usage: bench_usage_scan generate DIR [MB] [seed] | scan DIR\n");
  return 2;
}
