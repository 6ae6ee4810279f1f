// The agent's replies, as the bytes the agent sends: taken without harm as an identities answer's payload; as the
// stream the identities request reads, which gives exactly the identities of the one framed answer at its start;
// and as the answer to a signature request passed on by the login's bridge, which hands the library the agent's
// signature reply unchanged, or a failure while it keeps the reason.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "fuzz_support.hpp"
#include "ssh/agent_bridge.hpp"
#include "ssh/agent_client.hpp"
#include "ssh/wire.hpp"
#include "support/await_result.hpp"

using namespace korvalin;
using namespace korvalin::ssh;

namespace {

// Far below the socket buffers, so the agent's side is written whole before anyone reads.
constexpr std::size_t kMaxReply = 64 * 1024;

// Sends all of `bytes` on a socket whose buffer has room for them. libFuzzer's timer signal may interrupt a call.
void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    fuzz::require(n > 0, "a socket did not take its bytes");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// A connected pair: the first end is ours, the second plays the agent, which has sent `reply` and then closed its
// sending side.
std::pair<int, int> agent_connection(std::string_view reply) {
  int fds[2];
  fuzz::require(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0, "no socket pair");
  send_all(fds[1], reply);
  ::shutdown(fds[1], SHUT_WR);
  return {fds[0], fds[1]};
}

// The payload of the one framed message at the start of `stream`, if it is there whole and within the bound.
std::optional<std::string> first_message(std::string_view stream) {
  wire::Reader r(stream);
  const auto length = r.u32();
  if (!length || *length == 0 || *length > agent::kMaxMessage) return std::nullopt;
  const auto payload = r.raw(*length);
  if (!payload) return std::nullopt;
  return std::string(*payload);
}

bool same(const Result<std::vector<agent::Identity>>& a, const Result<std::vector<agent::Identity>>& b) {
  if (a.ok() != b.ok()) return false;
  if (!a.ok()) return true;
  if (a->size() != b->size()) return false;
  for (std::size_t i = 0; i < a->size(); ++i)
    if ((*a)[i].blob != (*b)[i].blob || (*a)[i].comment != (*b)[i].comment) return false;
  return true;
}

void listing(std::string_view stream) {
  const auto [ours, agents] = agent_connection(stream);
  asio::local::stream_protocol::socket socket(runtime_executor());
  socket.assign(asio::local::stream_protocol(), ours);
  const auto listed = testing::await_result(agent::list_identities(socket));
  ::close(agents);
  const auto message = first_message(stream);
  if (!message) {
    fuzz::require(!listed.ok(), "an identities answer was read from a stream without one");
    return;
  }
  fuzz::require(same(listed, agent::parse_identities(*message)), "the stream lists other identities");
}

std::string read_framed(int fd) {
  std::string in;
  std::size_t want = 4;
  while (in.size() < want) {
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, std::min(sizeof buf, want - in.size()), 0);
    if (n < 0 && errno == EINTR) continue;
    fuzz::require(n > 0, "the bridge did not answer");
    in.append(buf, static_cast<std::size_t>(n));
    if (want == 4 && in.size() == 4) want = 4 + *wire::Reader(in).u32();
  }
  return in.substr(4);
}

void signing(std::string_view stream) {
  const auto [ours, agents] = agent_connection(stream);
  std::string answer;
  std::optional<std::string> reason;
  {
    agent::Bridge bridge(ours, Clock::now() + std::chrono::seconds(20));
    fuzz::require(bridge.ok(), "the bridge did not start");
    const int library = bridge.take_library_fd();
    wire::Writer request;
    request.u8(agent::kSignRequest);
    request.string("key");
    request.string("data");
    request.u32(0);
    send_all(library, agent::frame(request.take()));
    answer = read_framed(library);
    reason = bridge.take_error();
    ::close(library);
  }
  ::close(ours);
  ::close(agents);
  const auto message = first_message(stream);
  if (message && (*message)[0] == static_cast<char>(agent::kSignResponse)) {
    fuzz::require(answer == *message && !reason, "the agent's signature reply did not reach the library unchanged");
  } else {
    fuzz::require(answer == std::string(1, static_cast<char>(agent::kFailure)) && reason.has_value(),
                  "a reply that is no signature did not fail with its reason");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, std::min(size, kMaxReply));
  if (auto identities = agent::parse_identities(std::string(input)))
    for (const auto& identity : *identities) (void)agent::is_certificate(identity.blob);
  listing(input);
  signing(input);
  return 0;
}
