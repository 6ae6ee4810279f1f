#include "sftp/client.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>

#include "core/async_support.hpp"
#include "core/runtime.hpp"

namespace korvalin::sftp {

using Clock = std::chrono::steady_clock;

namespace {

std::mutex limits_mu;
SftpLimits current_limits;

// Packet types of SFTP version 3 and of the OpenSSH extensions used here.
enum : std::uint8_t {
  kInit = 1,
  kVersion = 2,
  kOpen = 3,
  kClose = 4,
  kRead = 5,
  kWrite = 6,
  kLstat = 7,
  kOpendir = 11,
  kReaddir = 12,
  kRemove = 13,
  kMkdir = 14,
  kRmdir = 15,
  kRealpath = 16,
  kStat = 17,
  kExtended = 200,
  kStatus = 101,
  kHandle = 102,
  kData = 103,
  kName = 104,
  kAttrs = 105,
  kExtendedReply = 201,
};

constexpr std::uint32_t kStatusOk = 0;
constexpr std::uint32_t kStatusEof = 1;

// Largest reply accepted; a larger one fails its request with "Limit exceeded: …" and is skipped.
constexpr std::size_t kMaxReply = 1024 * 1024;
// Without announced limits a WRITE carries at most this much: its packet then fits the 34,000 bytes every server
// of protocol version 3 takes.
constexpr std::uint32_t kPlainWriteSize = 32 * 1024;
// What the reader loop asks the stream for at once when it buffers.
constexpr std::size_t kInboundChunk = 256 * 1024;

std::string status_name(std::uint32_t code) {
  static const char* const names[] = {
      "Ok",          "Eof",           "No such file",    "Permission denied",    "Failure",
      "Bad message", "No connection", "Connection lost", "Operation unsupported"};
  if (code < std::size(names)) return names[code];
  return "Unknown error " + std::to_string(code);
}

class Writer {
 public:
  Writer& u8(std::uint8_t v) {
    s_.push_back(static_cast<char>(v));
    return *this;
  }
  Writer& u32(std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) s_.push_back(static_cast<char>((v >> shift) & 0xFF));
    return *this;
  }
  Writer& u64(std::uint64_t v) {
    u32(static_cast<std::uint32_t>(v >> 32));
    return u32(static_cast<std::uint32_t>(v));
  }
  Writer& str(std::string_view v) {
    u32(static_cast<std::uint32_t>(v.size()));
    s_.append(v);
    return *this;
  }
  std::string take() { return std::move(s_); }

 private:
  std::string s_;
};

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}
  bool ok() const { return ok_; }
  bool at_end() const { return pos_ == s_.size(); }
  std::uint32_t u32() {
    if (!need(4)) return 0;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s_[pos_++]);
    return v;
  }
  std::uint64_t u64() {
    const std::uint64_t hi = u32();
    return (hi << 32) | u32();
  }
  std::string str() {
    const std::uint32_t n = u32();
    if (!need(n)) return {};
    std::string v(s_.substr(pos_, n));
    pos_ += n;
    return v;
  }
  FileAttributes attrs() {
    FileAttributes a;
    const std::uint32_t flags = u32();
    if (flags & 0x1) a.size = u64();
    if (flags & 0x2) {
      a.uid = u32();
      a.gid = u32();
    }
    if (flags & 0x4) a.permissions = u32();
    if (flags & 0x8) {
      a.atime = u32();
      a.mtime = u32();
    }
    if (flags & 0x80000000u) {
      const std::uint32_t count = u32();
      for (std::uint32_t i = 0; i < count && ok_; ++i) {
        (void)str();
        (void)str();
      }
    }
    return a;
  }

 private:
  bool need(std::size_t n) {
    if (!ok_ || s_.size() - pos_ < n) {
      ok_ = false;
      return false;
    }
    return true;
  }
  std::string_view s_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

const std::string kMalformed = "Malformed packet";

}  // namespace

SftpLimits sftp_limits() {
  std::lock_guard lock(limits_mu);
  return current_limits;
}

void set_sftp_limits(const SftpLimits& limits) {
  std::lock_guard lock(limits_mu);
  current_limits = limits;
}

// A reply as the reader loop hands it over: an error text, or the packet's type and what follows its id.
struct Reply {
  std::string error;
  std::uint8_t type = 0;
  std::string body;
};

using ReplyChannel = asio::experimental::concurrent_channel<void(asio::error_code, Reply)>;
using WakeChannel = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;

class PendingReply {
 public:
  explicit PendingReply(const asio::any_io_executor& ex) : channel(ex, 1) {}
  ReplyChannel channel;
  Clock::time_point sent_at;
  std::uint32_t read_length = 0;  // a READ's length: a longer DATA answer is refused
};

struct SessionCore : std::enable_shared_from_this<SessionCore> {
  explicit SessionCore(std::unique_ptr<ssh::ByteStream> s)
      : stream(std::move(s)),
        strand(stream->executor() ? stream->executor() : asio::make_strand(runtime_executor())),
        writer_wake(strand, 1),
        timeout(sftp_limits().request_timeout) {}

  std::unique_ptr<ssh::ByteStream> stream;
  // The reader and writer loops and their cancellation run here: the stream's own executor (a channel's connection
  // strand, where its bytes are read and written without a hop to another thread), else a strand of their own.
  asio::any_io_executor strand;
  asio::cancellation_signal reader_cancel;
  asio::cancellation_signal writer_cancel;
  WakeChannel writer_wake;  // the writer waits on it while the outbox is empty
  const Clock::duration timeout;

  std::vector<std::pair<std::string, std::string>> extensions;
  std::uint64_t limit_packet = 0, limit_read = 0, limit_write = 0;

  std::atomic<Clock::rep> last_received{Clock::now().time_since_epoch().count()};  // any byte restarts the clock

  std::mutex mu;  // guards what follows; never held across a suspension
  std::uint32_t next_id = 1;
  std::unordered_map<std::uint32_t, std::shared_ptr<PendingReply>> pending;
  std::string outbox;
  bool writer_busy = false;  // the writer has work or was woken for it
  std::string failure;       // once set, every request fails with it

  // Queues a request: the packet's body is `body` followed by `tail`. `tracked` requests get a waiter for their
  // answer.
  std::shared_ptr<PendingReply> send(std::uint8_t type, std::string_view body, bool tracked = true,
                                     std::string_view tail = {});
  void fail_all(const std::string& text);
  void received_now() { last_received = Clock::now().time_since_epoch().count(); }
  static asio::awaitable<void> write_loop(std::shared_ptr<SessionCore> self);
  static asio::awaitable<void> read_loop(std::shared_ptr<SessionCore> self, std::string received);
  static asio::awaitable<void> watchdog(std::weak_ptr<SessionCore> weak);
  void deliver(std::uint8_t type, std::uint32_t id, std::string body);
  void fail_one(std::uint32_t id, const std::string& text);
};

namespace {

void detach(asio::awaitable<void> work, const asio::any_io_executor& ex) {
  asio::co_spawn(ex, std::move(work), [](std::exception_ptr) {});
}

asio::awaitable<Reply> await_reply(std::shared_ptr<PendingReply> pending) {
  auto [ec, reply] = co_await pending->channel.async_receive(use_tuple);
  if (ec) co_return Reply{"I/O: session closed", 0, {}};
  co_return std::move(reply);
}

std::string status_text(const Reply& r) {
  Reader rd(r.body);
  const std::uint32_t code = rd.u32();
  std::string message = rd.str();
  if (!rd.ok()) return kMalformed;
  return status_name(code) + ": " + message;
}

// For requests answered by a STATUS alone.
Status expect_status(const Reply& r) {
  if (!r.error.empty()) return err(r.error);
  if (r.type != kStatus) return err("Unexpected packet");
  Reader rd(r.body);
  const std::uint32_t code = rd.u32();
  if (!rd.ok()) return err(kMalformed);
  if (code == kStatusOk) return ok_status();
  return err(status_text(r));
}

// For requests answered by `type`, or by a STATUS that refuses them.
Result<std::string> expect(const Reply& r, std::uint8_t type) {
  if (!r.error.empty()) return err(r.error);
  if (r.type == type) return r.body;
  if (r.type == kStatus) return err(status_text(r));
  return err("Unexpected packet");
}

bool is_eof_status(const Reply& r) {
  if (!r.error.empty() || r.type != kStatus) return false;
  Reader rd(r.body);
  return rd.u32() == kStatusEof && rd.ok();
}

}  // namespace

std::shared_ptr<PendingReply> SessionCore::send(std::uint8_t type, std::string_view body, bool tracked,
                                                std::string_view tail) {
  auto p = tracked ? std::make_shared<PendingReply>(runtime_executor()) : nullptr;
  bool wake = false;
  {
    std::lock_guard lock(mu);
    if (!failure.empty()) {
      if (p) p->channel.try_send(asio::error_code{}, Reply{failure, 0, {}});
      return p;
    }
    const std::uint32_t id = next_id++;
    if (p) {
      p->sent_at = Clock::now();
      pending.emplace(id, p);
    }
    Writer head;
    head.u32(static_cast<std::uint32_t>(1 + 4 + body.size() + tail.size())).u8(type).u32(id);
    outbox += head.take();
    outbox.append(body);
    outbox.append(tail);
    wake = !writer_busy;
    writer_busy = true;
  }
  if (wake) writer_wake.try_send(asio::error_code{}, true);
  return p;
}

void SessionCore::fail_all(const std::string& text) {
  std::unordered_map<std::uint32_t, std::shared_ptr<PendingReply>> waiting;
  {
    std::lock_guard lock(mu);
    if (failure.empty()) failure = text;
    waiting.swap(pending);
  }
  for (auto& [id, p] : waiting) p->channel.try_send(asio::error_code{}, Reply{text, 0, {}});
}

void SessionCore::deliver(std::uint8_t type, std::uint32_t id, std::string body) {
  std::shared_ptr<PendingReply> p;
  {
    std::lock_guard lock(mu);
    auto it = pending.find(id);
    if (it != pending.end()) {
      p = std::move(it->second);
      pending.erase(it);
    }
  }
  if (p) {
    p->channel.try_send(asio::error_code{}, Reply{{}, type, std::move(body)});
    return;
  }
  // An untracked request (a CLOSE on release), or one that timed out. A handle given after its OPEN gave up would
  // stay open on the server until the session ends: it is closed now.
  if (type == kHandle) {
    Reader rd(body);
    const std::string handle = rd.str();
    Writer w;
    w.str(handle);
    if (rd.ok()) send(kClose, w.take(), false);
  }
}

void SessionCore::fail_one(std::uint32_t id, const std::string& text) {
  std::shared_ptr<PendingReply> p;
  {
    std::lock_guard lock(mu);
    auto it = pending.find(id);
    if (it == pending.end()) return;
    p = std::move(it->second);
    pending.erase(it);
  }
  p->channel.try_send(asio::error_code{}, Reply{text, 0, {}});
}

asio::awaitable<void> SessionCore::write_loop(std::shared_ptr<SessionCore> self) {
  std::string batch;
  try {
    for (;;) {
      {
        std::lock_guard lock(self->mu);
        if (!self->failure.empty()) break;
        batch.clear();
        batch.swap(self->outbox);
        if (batch.empty()) self->writer_busy = false;
      }
      if (batch.empty()) {
        auto [ec, woken] = co_await self->writer_wake.async_receive(use_tuple);
        if (ec) break;
        continue;
      }
      auto st = co_await self->stream->write_all(std::span<const char>(batch.data(), batch.size()));
      if (!st) {
        self->fail_all("I/O: " + st.error());
        break;
      }
    }
  } catch (...) {
    // Cancelled: the session was released, also while the server took nothing more.
  }
}

namespace {

// The stream as the reader loop takes it in: bytes that arrived ahead of their use in a buffer, and the rest of a
// large packet read straight into its destination, so a DATA answer is copied once on its way to its reader. Every
// byte that arrives restarts the session's clock.
class Inbound {
 public:
  Inbound(SessionCore& core, std::string initial) : core_(core), buf_(std::max(kInboundChunk, initial.size())) {
    std::memcpy(buf_.data(), initial.data(), initial.size());
    end_ = initial.size();
  }

  const std::string& failure() const { return failure_; }
  const char* data() const { return buf_.data() + begin_; }
  void consume(std::size_t n) { begin_ += n; }

  // Makes `n` bytes available at data(); false when the stream ended or broke first.
  asio::awaitable<bool> fill(std::size_t n) {
    if (end_ - begin_ >= n) co_return true;
    std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    if (buf_.size() < n) buf_.resize(n);
    while (end_ < n) {
      const std::size_t got = co_await read(buf_.data() + end_, buf_.size() - end_);
      if (got == 0) co_return false;
      end_ += got;
    }
    co_return true;
  }

  // Moves the next `n` bytes to `out` (nullptr: drops them); false when the stream ended or broke first.
  asio::awaitable<bool> take(char* out, std::size_t n) {
    const std::size_t buffered = std::min(n, end_ - begin_);
    if (out != nullptr) std::memcpy(out, buf_.data() + begin_, buffered);
    begin_ += buffered;
    std::size_t done = buffered;
    while (done < n) {
      if (out != nullptr) {
        const std::size_t got = co_await read(out + done, n - done);
        if (got == 0) co_return false;
        done += got;
      } else {
        begin_ = end_ = 0;
        const std::size_t got = co_await read(buf_.data(), std::min(buf_.size(), n - done));
        if (got == 0) co_return false;
        done += got;
      }
    }
    co_return true;
  }

 private:
  // 0 at the end of the stream or when it broke (the failure is kept).
  asio::awaitable<std::size_t> read(char* to, std::size_t n) {
    if (!failure_.empty()) co_return 0;
    auto got = co_await core_.stream->read_some(std::span<char>(to, n));
    if (!got) {
      failure_ = "I/O: " + got.error();
      co_return 0;
    }
    if (*got == 0) {
      failure_ = "I/O: the server ended the session";
      co_return 0;
    }
    core_.received_now();
    co_return *got;
  }

  SessionCore& core_;
  std::vector<char> buf_;
  std::size_t begin_ = 0, end_ = 0;
  std::string failure_;
};

std::uint32_t load_u32(const char* p) {
  Reader rd(std::string_view(p, 4));
  return rd.u32();
}

}  // namespace

asio::awaitable<void> SessionCore::read_loop(std::shared_ptr<SessionCore> self, std::string received) {
  std::string failure = "I/O: session closed";
  try {
    Inbound in(*self, std::move(received));
    for (;;) {
      // Length, type and request id.
      if (!co_await in.fill(9)) {
        failure = in.failure();
        break;
      }
      const std::uint32_t len = load_u32(in.data());
      const auto type = static_cast<std::uint8_t>(in.data()[4]);
      const std::uint32_t id = load_u32(in.data() + 5);
      if (len < 5) {  // no room for the type and the id
        failure = kMalformed;
        break;
      }
      in.consume(9);
      const std::size_t rest = len - 5;
      // What to keep of the rest: a DATA answer's data alone, the whole of any other answer.
      std::size_t skip_before = 0, keep = rest;
      std::string refusal;
      if (len > kMaxReply) {
        refusal = "Limit exceeded: reply of " + std::to_string(len) + " bytes";
      } else if (type == kData && rest < 4) {
        refusal = kMalformed;
      } else if (type == kData) {
        if (!co_await in.fill(4)) {
          failure = in.failure();
          break;
        }
        skip_before = 4;
        keep = load_u32(in.data());
        if (keep > rest - 4) refusal = kMalformed;
      }
      if (!refusal.empty()) {
        self->fail_one(id, refusal);
        skip_before = rest;
        keep = 0;
      }
      std::string body(keep, '\0');
      // One await per statement: GCC 12 miscompiles co_await inside && and ||.
      bool whole = co_await in.take(nullptr, skip_before);
      if (whole) whole = co_await in.take(body.data(), keep);
      if (whole) whole = co_await in.take(nullptr, rest - skip_before - keep);
      if (!whole) {
        failure = in.failure();
        break;
      }
      if (refusal.empty()) self->deliver(type, id, std::move(body));
    }
  } catch (...) {
    // Cancelled: the session was released.
  }
  self->fail_all(failure);
}

asio::awaitable<void> SessionCore::watchdog(std::weak_ptr<SessionCore> weak) {
  Clock::duration tick;
  {
    auto self = weak.lock();
    if (!self) co_return;
    tick = std::clamp<Clock::duration>(self->timeout / 8, std::chrono::milliseconds(5), std::chrono::seconds(1));
  }
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(tick);
    co_await timer.async_wait(use_tuple);
    auto self = weak.lock();
    if (!self) co_return;
    std::vector<std::shared_ptr<PendingReply>> expired;
    {
      std::lock_guard lock(self->mu);
      if (!self->failure.empty()) co_return;
      const auto now = Clock::now();
      const Clock::time_point last_received{Clock::duration(self->last_received.load())};
      for (auto it = self->pending.begin(); it != self->pending.end();) {
        if (now - std::max(it->second->sent_at, last_received) >= self->timeout) {
          expired.push_back(std::move(it->second));
          it = self->pending.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& p : expired) p->channel.try_send(asio::error_code{}, Reply{"Timeout", 0, {}});
  }
}

namespace {

// The version exchange, read straight from the stream before the reader loop starts. Gives the bytes that
// followed the VERSION packet.
asio::awaitable<Result<std::string>> exchange_versions(SessionCore& core) {
  Writer init;
  init.u32(5).u8(kInit).u32(3);
  const std::string hello = init.take();
  auto st = co_await core.stream->write_all(std::span<const char>(hello.data(), hello.size()));
  if (!st) co_return err("I/O: " + st.error());
  std::string received;
  std::vector<char> buf(64 * 1024);
  for (;;) {
    if (received.size() >= 4) {
      Reader hdr(std::string_view(received).substr(0, 4));
      const std::uint32_t len = hdr.u32();
      if (len < 5) co_return err(kMalformed);
      if (len > kMaxReply) co_return err("Limit exceeded: reply of " + std::to_string(len) + " bytes");
      if (received.size() >= 4 + static_cast<std::size_t>(len)) {
        if (static_cast<std::uint8_t>(received[4]) != kVersion) co_return err("Unexpected packet");
        Reader rd(std::string_view(received).substr(5, len - 1));
        const std::uint32_t version = rd.u32();
        if (!rd.ok()) co_return err(kMalformed);
        if (version < 3) co_return err("Operation unsupported: server speaks SFTP version " + std::to_string(version));
        while (rd.ok() && !rd.at_end()) {
          std::string name = rd.str();
          std::string data = rd.str();
          if (rd.ok()) core.extensions.emplace_back(std::move(name), std::move(data));
        }
        co_return received.substr(4 + len);
      }
    }
    auto n = co_await core.stream->read_some(std::span<char>(buf.data(), buf.size()));
    if (!n) co_return err("I/O: " + n.error());
    if (*n == 0) co_return err("I/O: the server ended the session");
    received.append(buf.data(), *n);
  }
}

}  // namespace

asio::awaitable<Result<std::shared_ptr<SftpSession>>> SftpSession::start(std::unique_ptr<ssh::ByteStream> stream) {
  auto core = std::make_shared<SessionCore>(std::move(stream));
  auto exchange = co_await with_deadline(exchange_versions(*core), core->timeout);
  if (!exchange) co_return err("Timeout");
  if (!*exchange) co_return err(exchange->error());
  asio::co_spawn(core->strand, SessionCore::read_loop(core, std::move(**exchange)),
                 asio::bind_cancellation_slot(core->reader_cancel.slot(), [](std::exception_ptr) {}));
  asio::co_spawn(core->strand, SessionCore::write_loop(core),
                 asio::bind_cancellation_slot(core->writer_cancel.slot(), [](std::exception_ptr) {}));
  detach(SessionCore::watchdog(core), runtime_executor());
  std::shared_ptr<SftpSession> session(new SftpSession(core));
  if (session->has_extension("limits@openssh.com")) {
    Writer w;
    w.str("limits@openssh.com");
    auto sent = core->send(kExtended, w.take());
    auto reply = co_await await_reply(std::move(sent));
    auto body = expect(reply, kExtendedReply);
    if (body) {
      Reader rd(*body);
      const std::uint64_t packet_len = rd.u64(), read_len = rd.u64(), write_len = rd.u64();
      if (rd.ok()) {
        core->limit_packet = packet_len;
        core->limit_read = read_len;
        core->limit_write = write_len;
      }
    }
  }
  co_return session;
}

SftpSession::~SftpSession() {
  // Stops both loops on their own strand, the writer also while it waits for room the server never gives; the
  // stream, and with it the channel, goes with the last of them.
  auto core = core_;
  asio::post(core->strand, [core] {
    core->fail_all("I/O: session closed");  // nothing more goes out
    core->reader_cancel.emit(asio::cancellation_type::all);
    core->writer_cancel.emit(asio::cancellation_type::all);
  });
}

bool SftpSession::has_extension(std::string_view name) const {
  return std::any_of(core_->extensions.begin(), core_->extensions.end(),
                     [&](const auto& e) { return e.first == name; });
}

std::uint32_t SftpSession::max_read() const {
  std::uint64_t n = sftp_limits().request_size;
  if (core_->limit_read > 0) n = std::min(n, core_->limit_read);
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(n, 1));
}

std::uint32_t SftpSession::max_write() const {
  std::uint64_t n = sftp_limits().request_size;
  n = std::min<std::uint64_t>(n, core_->limit_write > 0 ? core_->limit_write : kPlainWriteSize);
  // Room for the WRITE request's own fields (type, id, handle, offset, lengths).
  if (core_->limit_packet > 1024) n = std::min(n, core_->limit_packet - 1024);
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(n, 1));
}

asio::awaitable<Result<std::string>> SftpSession::realpath(std::string path) {
  Writer w;
  w.str(path);
  auto sent = core_->send(kRealpath, w.take());
  auto reply = co_await await_reply(std::move(sent));
  auto body = expect(reply, kName);
  if (!body) co_return err(body.error());
  Reader rd(*body);
  const std::uint32_t count = rd.u32();
  std::string name = rd.str();
  if (!rd.ok() || count < 1) co_return err(kMalformed);
  co_return name;
}

asio::awaitable<Result<std::unique_ptr<SftpFile>>> SftpSession::open(std::string path, std::uint32_t flags) {
  Writer w;
  w.str(path).u32(flags).u32(0);  // attribute flags 0: the server chooses the mode of a new file
  auto sent = core_->send(kOpen, w.take());
  auto reply = co_await await_reply(std::move(sent));
  auto body = expect(reply, kHandle);
  if (!body) co_return err(body.error());
  Reader rd(*body);
  std::string handle = rd.str();
  if (!rd.ok()) co_return err(kMalformed);
  co_return std::make_unique<SftpFile>(shared_from_this(), std::move(handle));
}

asio::awaitable<Result<std::vector<DirEntry>>> SftpSession::read_dir(std::string path) {
  Writer w;
  w.str(path);
  auto sent = core_->send(kOpendir, w.take());
  auto reply = co_await await_reply(std::move(sent));
  auto opened = expect(reply, kHandle);
  if (!opened) co_return err(opened.error());
  Reader hr(*opened);
  const std::string handle = hr.str();
  if (!hr.ok()) co_return err(kMalformed);
  Writer hw;
  hw.str(handle);
  const std::string handle_field = hw.take();

  const std::uint32_t max_entries = sftp_limits().max_listing;
  std::vector<DirEntry> entries;
  std::string failure;
  while (failure.empty()) {
    auto sent = core_->send(kReaddir, handle_field);
    auto batch = co_await await_reply(std::move(sent));
    if (is_eof_status(batch)) break;
    auto body = expect(batch, kName);
    if (!body) {
      failure = body.error();
      break;
    }
    Reader rd(*body);
    const std::uint32_t count = rd.u32();
    // A batch of no names would be asked for again and again.
    if (count == 0) failure = kMalformed;
    for (std::uint32_t i = 0; i < count && rd.ok() && failure.empty(); ++i) {
      if (entries.size() >= max_entries) {
        failure = "Limit exceeded: more than " + std::to_string(max_entries) + " entries in one folder";
        break;
      }
      DirEntry e;
      e.name = rd.str();
      (void)rd.str();  // the long listing line
      e.attrs = rd.attrs();
      if (rd.ok()) entries.push_back(std::move(e));
    }
    if (!rd.ok()) failure = kMalformed;
  }
  if (!failure.empty()) {
    core_->send(kClose, handle_field, false);
    co_return err(std::move(failure));
  }
  auto sent_close = core_->send(kClose, handle_field);
  auto closed = expect_status(co_await await_reply(std::move(sent_close)));
  if (!closed) co_return err(closed.error());
  co_return entries;
}

namespace {

asio::awaitable<Result<FileAttributes>> stat_request(SessionCore& core, std::uint8_t type, const std::string& path) {
  Writer w;
  w.str(path);
  auto sent = core.send(type, w.take());
  auto reply = co_await await_reply(std::move(sent));
  auto body = expect(reply, kAttrs);
  if (!body) co_return err(body.error());
  Reader rd(*body);
  FileAttributes a = rd.attrs();
  if (!rd.ok()) co_return err(kMalformed);
  co_return a;
}

asio::awaitable<Status> path_request(SessionCore& core, std::uint8_t type, const std::string& path, bool attrs) {
  Writer w;
  w.str(path);
  if (attrs) w.u32(0);
  auto sent = core.send(type, w.take());
  co_return expect_status(co_await await_reply(std::move(sent)));
}

}  // namespace

asio::awaitable<Result<FileAttributes>> SftpSession::stat(std::string path) {
  co_return co_await stat_request(*core_, kStat, path);
}

asio::awaitable<Result<FileAttributes>> SftpSession::lstat(std::string path) {
  co_return co_await stat_request(*core_, kLstat, path);
}

asio::awaitable<Status> SftpSession::mkdir(std::string path) {
  co_return co_await path_request(*core_, kMkdir, path, true);
}

asio::awaitable<Status> SftpSession::rmdir(std::string path) {
  co_return co_await path_request(*core_, kRmdir, path, false);
}

asio::awaitable<Status> SftpSession::remove(std::string path) {
  co_return co_await path_request(*core_, kRemove, path, false);
}

SftpFile::~SftpFile() {
  if (closed_) return;
  try {
    Writer w;
    w.str(handle_);
    session_->core()->send(kClose, w.take(), false);
  } catch (...) {
    // Out of memory for the request: the handle stays open until the session ends, which closes it.
  }
}

std::shared_ptr<PendingReply> SftpFile::send_read(std::uint64_t offset, std::uint32_t length) {
  Writer w;
  w.str(handle_).u64(offset).u32(length);
  auto pending = session_->core()->send(kRead, w.take());
  pending->read_length = length;
  return pending;
}

std::shared_ptr<PendingReply> SftpFile::send_write(std::uint64_t offset, std::string_view data) {
  Writer w;
  w.str(handle_).u64(offset).u32(static_cast<std::uint32_t>(data.size()));
  return session_->core()->send(kWrite, w.take(), true, data);  // the data goes into the packet once
}

asio::awaitable<Result<std::optional<std::string>>> SftpFile::read_reply(std::shared_ptr<PendingReply> pending) {
  const std::uint32_t asked = pending->read_length;
  Reply reply = co_await await_reply(std::move(pending));
  if (is_eof_status(reply)) co_return std::optional<std::string>{};
  if (!reply.error.empty()) co_return err(reply.error);
  if (reply.type == kStatus) co_return err(status_text(reply));
  if (reply.type != kData) co_return err("Unexpected packet");
  // The reader loop keeps a DATA answer's data alone. More than was asked for would repeat or invent bytes.
  if (reply.body.size() > asked)
    co_return err("Bad message: " + std::to_string(reply.body.size()) + " bytes answered to a read of " +
                  std::to_string(asked));
  co_return std::optional<std::string>(std::move(reply.body));
}

asio::awaitable<Status> SftpFile::write_reply(std::shared_ptr<PendingReply> pending) {
  co_return expect_status(co_await await_reply(std::move(pending)));
}

asio::awaitable<Result<std::optional<std::string>>> SftpFile::read(std::uint64_t offset, std::uint32_t length) {
  auto sent = send_read(offset, length);
  co_return co_await read_reply(std::move(sent));
}

asio::awaitable<Status> SftpFile::write(std::uint64_t offset, std::string_view data) {
  auto sent = send_write(offset, data);
  co_return co_await write_reply(std::move(sent));
}

asio::awaitable<Status> SftpFile::fsync() {
  if (!session_->has_extension("fsync@openssh.com")) co_return ok_status();
  Writer w;
  w.str("fsync@openssh.com").str(handle_);
  auto sent = session_->core()->send(kExtended, w.take());
  co_return expect_status(co_await await_reply(std::move(sent)));
}

asio::awaitable<Status> SftpFile::close() {
  closed_ = true;
  Writer w;
  w.str(handle_);
  auto sent = session_->core()->send(kClose, w.take());
  co_return expect_status(co_await await_reply(std::move(sent)));
}

}  // namespace korvalin::sftp
