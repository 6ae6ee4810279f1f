#include <cstring>
#include <deque>

#include "ssh/connection.hpp"

namespace korvalin::ssh {
namespace {

class ChannelStream final : public ByteStream {
 public:
  explicit ChannelStream(ChannelPtr channel) : channel_(std::move(channel)) {}

  asio::awaitable<Result<std::size_t>> read_some(std::span<char> buffer) override {
    while (pending_.empty()) {
      if (ended_) co_return std::size_t{0};
      if (gone_) co_return err("connection lost");
      // Everything queued at once: one turn on the connection per batch, not per packet of the server. The first
      // end seen is the stream's end.
      auto events = co_await channel_->next_events();
      for (auto& ev : events) {
        switch (ev.kind) {
          case Channel::EventKind::Data:
            if (!ev.bytes.empty()) pending_.push_back(std::move(ev.bytes));
            break;
          case Channel::EventKind::ExtendedData: break;
          case Channel::EventKind::Eof:
          case Channel::EventKind::Close:
            if (!gone_) ended_ = true;
            break;
          case Channel::EventKind::Gone:
            if (!ended_) gone_ = true;
            break;
        }
      }
    }
    const std::string& front = pending_.front();
    const std::size_t n = std::min(buffer.size(), front.size() - offset_);
    std::memcpy(buffer.data(), front.data() + offset_, n);
    offset_ += n;
    if (offset_ == front.size()) {
      pending_.pop_front();
      offset_ = 0;
    }
    co_return n;
  }

  asio::awaitable<Status> write_all(std::span<const char> data) override {
    co_return co_await channel_->write(std::string(data.data(), data.size()));
  }

  asio::awaitable<void> shutdown_send() override { (void)co_await channel_->send_eof(); }

  void close() override { channel_.reset(); }  // the channel is closed when its handle goes

  asio::any_io_executor executor() const override { return channel_ ? channel_->executor() : asio::any_io_executor(); }

 private:
  ChannelPtr channel_;
  std::deque<std::string> pending_;  // data not read yet, in arrival order
  std::size_t offset_ = 0;           // into pending_.front()
  bool ended_ = false;               // Eof or Close came: the end of the stream
  bool gone_ = false;                // the connection was lost before that
};

}  // namespace

std::unique_ptr<ByteStream> channel_stream(ChannelPtr channel) {
  return std::make_unique<ChannelStream>(std::move(channel));
}

}  // namespace korvalin::ssh
