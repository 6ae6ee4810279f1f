// The program's known_hosts file. The input's first line names a host key ("host port type fingerprint"); the
// rest is the file. Any file is read without harm; once a key is saved it matches and another fingerprint is a
// change; once the host is forgotten its keys are unknown; and neither rewrite loses another host's line.
#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "config/commands.hpp"
#include "config/known_hosts.hpp"
#include "fuzz_support.hpp"
#include "util/utf8.hpp"

using namespace korvalin;
using namespace korvalin::config;

namespace {

struct HostKey {
  std::string host = "example.org";
  std::uint16_t port = 22;
  std::string type = "ssh-ed25519";
  std::string fingerprint = "SHA256:x";
};

// The key's fields as a connection gives them: UTF-8 text without blanks, a fingerprint in printable ASCII.
HostKey read_query(std::string_view line) {
  HostKey k;
  const std::string text = utf8_lossy(line);
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  if (words.size() > 0) k.host = words[0];
  if (words.size() > 1) std::from_chars(words[1].data(), words[1].data() + words[1].size(), k.port);
  if (words.size() > 2) k.type = words[2];
  if (words.size() > 3 && std::all_of(words[3].begin(), words[3].end(), [](char c) { return c > ' ' && c < 0x7F; }))
    k.fingerprint = words[3];
  return k;
}

// The file's lines, cut at LF, each without the CRs at its end: a rewrite ends every line with LF, so the CR at
// the end of a last line without LF becomes part of its line end, and a second rewrite takes the next one.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t lf = text.find('\n', at);
    if (lf == std::string::npos) lf = text.size();
    std::string line = text.substr(at, lf - at);
    while (line.ends_with('\r')) line.pop_back();
    out.push_back(std::move(line));
    at = lf + 1;
  }
  return out;
}

std::string file_text() {
  std::ifstream in(known_hosts_path(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every line of `before` that is not about `host` (nor about a host whose name begins like it) is still in the
// file, in its order; blank lines may go.
void require_others_kept(const std::vector<std::string>& before, const std::string& host, std::string_view step) {
  const std::vector<std::string> after = lines_of(file_text());
  std::size_t next = 0;
  for (const std::string& line : before) {
    if (line.empty() || line.starts_with(host)) continue;
    while (next < after.size() && after[next] != line) ++next;
    fuzz::require(next < after.size(), std::string(step) + " lost a line of another host: " + line);
    ++next;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::private_home();
  const std::string_view input = fuzz::as_text(data, size);
  const std::size_t lf = input.find('\n');
  const HostKey k = read_query(input.substr(0, lf));
  const std::string original(lf == std::string_view::npos ? std::string_view() : input.substr(lf + 1));
  fuzz::write_file(known_hosts_path(), original);
  const std::vector<std::string> before = lines_of(original);

  const HostKeyStatus first = check_known_host(k.host, k.port, k.type, k.fingerprint);
  if (first == HostKeyStatus::Match)
    fuzz::require(check_known_host(k.host, k.port, k.type, k.fingerprint) == HostKeyStatus::Match,
                  "a matching key stopped matching once read");
  require_others_kept(before, k.host, "reading");

  save_known_host(k.host, k.port, k.type, k.fingerprint);
  fuzz::require(check_known_host(k.host, k.port, k.type, k.fingerprint) == HostKeyStatus::Match,
                "a saved key does not match");
  fuzz::require(check_known_host(k.host, k.port, k.type, k.fingerprint + "x") == HostKeyStatus::Changed,
                "another fingerprint for a saved key is no change");
  require_others_kept(before, k.host, "saving");

  fuzz::require(forget_host_key(k.host, k.port).ok(), "forgetting failed");
  fuzz::require(check_known_host(k.host, k.port, k.type, k.fingerprint) == HostKeyStatus::Unknown,
                "a forgotten key is still known");
  require_others_kept(before, k.host, "forgetting");
  return 0;
}
