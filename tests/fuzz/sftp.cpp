// The SFTP client's handling of server replies, through the public session API over a stream that plays the
// server from the input. The input is the server's packets in order (each a four-byte length and that many bytes;
// the last one is cut where the input ends); the stream gives one packet in answer to each packet the client
// writes, so the VERSION answers INIT and every later packet the request in front of it. A packet's id field is
// added to the id of the request it answers: the seeds' zero ids answer that request, any other value names
// another. The stream ends once the input is used up, or when a packet named another request and nothing is left
// to answer, so every waiting request fails at once instead of waiting out the time limit. Any reply is taken
// without harm, every call ends, no read gives more than it asked for, and the session releases its stream.
#include <chrono>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <asio/experimental/concurrent_channel.hpp>

#include "core/async_support.hpp"
#include "fuzz_support.hpp"
#include "sftp/client.hpp"
#include "support/await_result.hpp"

using namespace korvalin;
using namespace korvalin::sftp;

namespace {

constexpr std::uint8_t kInit = 1;

std::uint32_t read_u32(std::string_view s, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

void write_u32(std::string& s, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

class ScriptedServer final : public ssh::ByteStream {
 public:
  ScriptedServer(std::string_view script, std::promise<void> released)
      : script_(script), released_(std::move(released)), written_(runtime_executor(), 1) {}
  ~ScriptedServer() override { released_.set_value(); }

  asio::awaitable<Result<std::size_t>> read_some(std::span<char> buffer) override {
    for (;;) {
      {
        std::lock_guard lock(mu_);
        if (!pieces_.empty()) {
          std::string& piece = pieces_.front();
          const std::size_t n = std::min(buffer.size(), piece.size());
          piece.copy(buffer.data(), n);
          piece.erase(0, n);
          if (piece.empty()) pieces_.pop_front();
          co_return n;
        }
        if (used_ == script_.size()) co_return std::size_t{0};
        if (answered_ < requests_.size()) {
          next_packet();
          continue;
        }
        if (stray_ || closed_) co_return std::size_t{0};
      }
      auto [ec, request] = co_await written_.async_receive(use_tuple);
      if (ec) co_return err("the stream was closed");
    }
  }

  asio::awaitable<Status> write_all(std::span<const char> data) override {
    {
      std::lock_guard lock(mu_);
      inbox_.append(data.data(), data.size());
      while (inbox_.size() >= 9 && inbox_.size() >= 4 + std::size_t{read_u32(inbox_, 0)}) {
        requests_.push_back({static_cast<std::uint8_t>(inbox_[4]), read_u32(inbox_, 5)});
        inbox_.erase(0, 4 + std::size_t{read_u32(inbox_, 0)});
      }
    }
    written_.try_send(asio::error_code{}, true);
    co_return ok_status();
  }

  asio::awaitable<void> shutdown_send() override { co_return; }

  void close() override {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    written_.try_send(asio::error_code{}, true);
  }

 private:
  struct Request {
    std::uint8_t type;
    std::uint32_t id;
  };

  // Cuts the next packet from the script as the answer to the next request; odd packets arrive in two reads.
  void next_packet() {
    const std::string_view rest = script_.substr(used_);
    std::size_t size = rest.size();
    if (rest.size() >= 4) size = std::min<std::size_t>(rest.size(), 4 + std::size_t{read_u32(rest, 0)});
    std::string packet(rest.substr(0, size));
    used_ += size;
    const Request& request = requests_[answered_++];
    if (request.type != kInit) {
      if (packet.size() < 9 || read_u32(packet, 5) != 0) stray_ = true;
      if (packet.size() >= 9) write_u32(packet, 5, read_u32(packet, 5) + request.id);
    }
    if (answered_ % 2 == 0 && packet.size() > 1) {
      pieces_.push_back(packet.substr(0, packet.size() / 2));
      pieces_.push_back(packet.substr(packet.size() / 2));
    } else {
      pieces_.push_back(std::move(packet));
    }
  }

  std::string_view script_;
  std::promise<void> released_;
  asio::experimental::concurrent_channel<void(asio::error_code, bool)> written_;  // a request came
  std::mutex mu_;                                                                 // guards what follows
  std::string inbox_;
  std::vector<Request> requests_;
  std::size_t answered_ = 0;
  std::size_t used_ = 0;
  std::deque<std::string> pieces_;  // what the client reads next
  bool stray_ = false;
  bool closed_ = false;
};

// A read gives at most the bytes it asked for.
void require_within(const Result<std::optional<std::string>>& read, std::uint32_t length) {
  fuzz::require(!read || !*read || (*read)->size() <= length, "a read gave more bytes than it asked for");
}

// Every call of the session API, each whatever the one before gave; whether the session started.
asio::awaitable<bool> drive(std::unique_ptr<ssh::ByteStream> stream) {
  auto started = co_await SftpSession::start(std::move(stream));
  if (!started) co_return false;
  const std::shared_ptr<SftpSession> session = *started;
  (void)session->has_extension("fsync@openssh.com");
  const std::uint32_t max_read = session->max_read();
  (void)session->max_write();
  (void)co_await session->realpath(".");
  (void)co_await session->stat("a");
  (void)co_await session->lstat("a");
  (void)co_await session->read_dir("d");
  if (auto file = co_await session->open("f", kOpenRead)) {
    require_within(co_await (*file)->read(0, max_read), max_read);
    auto first = (*file)->send_read(0, 4096);
    auto second = (*file)->send_read(4096, 4096);
    require_within(co_await SftpFile::read_reply(std::move(first)), 4096);
    require_within(co_await SftpFile::read_reply(std::move(second)), 4096);
    (void)co_await (*file)->close();
  }
  if (auto file = co_await session->open("g", kOpenWriteCreateTruncate)) {
    (void)co_await (*file)->write(0, "data");
    auto more = (*file)->send_write(4, "more");
    (void)co_await SftpFile::write_reply(std::move(more));
    (void)co_await (*file)->fsync();
    // released without close(): its CLOSE goes out unawaited
  }
  (void)co_await session->mkdir("m");
  (void)co_await session->rmdir("m");
  (void)co_await session->remove("g");
  co_return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::promise<void> released;
  auto gone = released.get_future();
  (void)testing::await_result(drive(std::make_unique<ScriptedServer>(fuzz::as_text(data, size), std::move(released))));
  fuzz::require(gone.wait_for(std::chrono::seconds(20)) == std::future_status::ready,
                "the session did not release its stream");
  return 0;
}
