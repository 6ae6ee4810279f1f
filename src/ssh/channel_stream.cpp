#include <cstring>

#include "ssh/connection.hpp"

namespace korvalin::ssh {
namespace {

class ChannelStream final : public ByteStream {
 public:
  explicit ChannelStream(ChannelPtr channel) : channel_(std::move(channel)) {}

  asio::awaitable<Result<std::size_t>> read_some(std::span<char> buffer) override {
    while (pending_.empty()) {
      if (ended_) co_return std::size_t{0};
      auto ev = co_await channel_->next_event();
      switch (ev.kind) {
        case Channel::EventKind::Data: pending_ = std::move(ev.bytes); break;
        case Channel::EventKind::ExtendedData: break;
        case Channel::EventKind::Eof:
        case Channel::EventKind::Close: ended_ = true; break;
        case Channel::EventKind::Gone: co_return err("connection lost");
      }
    }
    const std::size_t n = std::min(buffer.size(), pending_.size() - offset_);
    std::memcpy(buffer.data(), pending_.data() + offset_, n);
    offset_ += n;
    if (offset_ == pending_.size()) {
      pending_.clear();
      offset_ = 0;
    }
    co_return n;
  }

  asio::awaitable<Status> write_all(std::span<const char> data) override {
    co_return co_await channel_->write(std::string(data.data(), data.size()));
  }

  asio::awaitable<void> shutdown_send() override { (void)co_await channel_->send_eof(); }

  void close() override { channel_.reset(); }  // the channel is closed when its handle goes

 private:
  ChannelPtr channel_;
  std::string pending_;
  std::size_t offset_ = 0;
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<ByteStream> channel_stream(ChannelPtr channel) {
  return std::make_unique<ChannelStream>(std::move(channel));
}

}  // namespace korvalin::ssh
