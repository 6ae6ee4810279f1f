#include "ssh/connection.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <libssh/server.h>  // ssh_send_keepalive, which clients may send too

#include "ssh/connection_core.hpp"
#include "ssh/private_key.hpp"
#include "util/sys_error.hpp"

namespace korvalin::ssh {
namespace {

// What the client offers, most preferred first; names the library does not know are left out by it.
constexpr const char* kKeyExchange =
    "mlkem768x25519-sha256,curve25519-sha256,curve25519-sha256@libssh.org,diffie-hellman-group-exchange-sha256,"
    "diffie-hellman-group18-sha512,diffie-hellman-group17-sha512,diffie-hellman-group16-sha512,"
    "diffie-hellman-group15-sha512,diffie-hellman-group14-sha256,ext-info-c,ext-info-s,"
    "kex-strict-c-v00@openssh.com,kex-strict-s-v00@openssh.com";
constexpr const char* kHostKeys =
    "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,rsa-sha2-256,ssh-rsa";
constexpr const char* kCiphers =
    "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes256-ctr,aes192-ctr,aes128-ctr";
constexpr const char* kMacs = "hmac-sha2-512-etm@openssh.com,hmac-sha2-256-etm@openssh.com,hmac-sha2-512,hmac-sha2-256";
constexpr const char* kCompression = "none,zlib,zlib@openssh.com";

constexpr std::size_t kTransportChunk = 64 * 1024;

Status apply_options(ssh_session s, int fd, const std::string& host) {
  const int verbosity = SSH_LOG_NOLOG;
  const bool no = false;
  const std::uint64_t rekey_data = std::uint64_t{1} << 30;
  const std::uint32_t rekey_time = 3600;
  // The name only labels the session for the library; a name it would split ("user@host") is not passed on.
  const std::string label = host.empty() || host.find('@') != std::string::npos ? "server" : host;
  struct Opt {
    ssh_options_e option;
    const void* value;
  };
  const Opt opts[] = {
      {SSH_OPTIONS_LOG_VERBOSITY, &verbosity},
      // The user's own OpenSSH configuration must never reach a connection.
      {SSH_OPTIONS_PROCESS_CONFIG, &no},
      {SSH_OPTIONS_HOST, label.c_str()},
      {SSH_OPTIONS_FD, &fd},
      {SSH_OPTIONS_KNOWNHOSTS, "/dev/null"},
      {SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null"},
      {SSH_OPTIONS_KEY_EXCHANGE, kKeyExchange},
      {SSH_OPTIONS_HOSTKEYS, kHostKeys},
      {SSH_OPTIONS_CIPHERS_C_S, kCiphers},
      {SSH_OPTIONS_CIPHERS_S_C, kCiphers},
      {SSH_OPTIONS_HMAC_C_S, kMacs},
      {SSH_OPTIONS_HMAC_S_C, kMacs},
      {SSH_OPTIONS_COMPRESSION_C_S, kCompression},
      {SSH_OPTIONS_COMPRESSION_S_C, kCompression},
      {SSH_OPTIONS_REKEY_DATA, &rekey_data},
      {SSH_OPTIONS_REKEY_TIME, &rekey_time},
  };
  for (const auto& o : opts) {
    if (ssh_options_set(s, o.option, o.value) != SSH_OK) return err(ssh_get_error(s));
  }
  ssh_set_blocking(s, 0);
  return ok_status();
}

Clock::rep now_stamp() { return Clock::now().time_since_epoch().count(); }

// Points the library's session at its copy of the descriptor and has it count its bytes both ways (the drive round
// tells from them whether a call read input itself). A failure tears the core down.
Status open_library_session(ConnectionCore& core, const std::string& host) {
  auto st = apply_options(core.session, core.library_copy, host);
  if (!st) {
    core.teardown();
    return st;
  }
  ssh_set_counters(core.session, &core.counters, nullptr);
  core.last_inbound = core.last_outbound = now_stamp();
  return st;
}

// Carries the bytes between the library's end of the socket pair and the real transport, waking the drive loop
// whenever the library has something to read or room to write.
struct Transport {
  std::unique_ptr<ByteStream> carrier;
  std::unique_ptr<ByteStream> pair;
};

// How long a closed connection waits for the server to close its side before the carrier is dropped.
constexpr auto kCloseLinger = std::chrono::seconds(1);

asio::awaitable<void> carry_in(std::shared_ptr<Transport> t, std::weak_ptr<ConnectionCore> weak) {
  const std::function<void(std::size_t)> arrived = [weak](std::size_t) {
    if (auto core = weak.lock()) {
      core->last_inbound = now_stamp();
      core->wake();
    }
  };
  const auto st = co_await copy_stream(*t->carrier, *t->pair, kTransportChunk, arrived);
  if (!st) co_await t->pair->shutdown_send();  // the library sees the end of its stream
  if (auto core = weak.lock()) core->wake();
}

// Ends when the library closed its end (teardown, or a connection given up); the carrier's sending side is shut
// then, and the server gets a moment to close its own.
asio::awaitable<void> carry_out(std::shared_ptr<Transport> t, std::weak_ptr<ConnectionCore> weak) {
  const std::function<void(std::size_t)> sent = [weak](std::size_t) {
    if (auto core = weak.lock()) {
      core->last_outbound = now_stamp();
      core->wake();
    }
  };
  const auto st = co_await copy_stream(*t->pair, *t->carrier, kTransportChunk, sent);
  if (!st) co_return;
  asio::steady_timer linger(co_await asio::this_coro::executor, kCloseLinger);
  co_await linger.async_wait(use_tuple);
}

asio::awaitable<void> carry(std::shared_ptr<Transport> t, std::weak_ptr<ConnectionCore> weak) {
  using namespace asio::experimental::awaitable_operators;
  // Whichever direction ends first ends the transport: the server closed, or the library is done with it.
  try {
    co_await (carry_in(t, weak) || carry_out(t, weak));
  } catch (...) {
  }
  t->carrier->close();
  t->pair->close();
  if (auto core = weak.lock()) core->wake();
}

}  // namespace

ConnectionCore::ConnectionCore(const asio::any_io_executor& ex)
    : strand(asio::make_strand(ex)),
      transport_strand(asio::make_strand(ex)),
      progress(strand),
      wake_timer(strand, Clock::time_point::max()) {}

ConnectionCore::~ConnectionCore() {
  // Teardown normally ran on the strand already; nothing else can reach the core by now.
  if (event != nullptr) ssh_event_free(event);
  if (session != nullptr) ssh_free(session);
  session = nullptr;
  close_library_end();
}

void ConnectionCore::close_library_end() {
  // The library's duplicate is closed only when it still is that socket: a number the library closed may already
  // belong to another file, but never to this socket, which our own descriptor keeps alive.
  struct stat mine {};
  struct stat theirs {};
  if (library_copy >= 0 && library_fd >= 0 && ::fstat(library_fd, &mine) == 0 && ::fstat(library_copy, &theirs) == 0 &&
      mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino)
    ::close(library_copy);
  library_copy = -1;
  if (library_fd >= 0) ::close(library_fd);
  library_fd = -1;
}

void ConnectionCore::wake() {
  // Always posted: a waiter resumed inside a drive round that wakes the loop again must not keep the loop from
  // ever yielding the strand.
  asio::post(strand, [self = shared_from_this()] {
    self->wake_pending = true;
    self->wake_timer.cancel();
  });
}

bool ConnectionCore::settle_pending_call(std::uint64_t in_bytes_before) {
  if (!dead && !lent && session != nullptr && ssh_blocking_flush(session, 0) == SSH_AGAIN) wake();
  if (counters.in_bytes == in_bytes_before) return false;
  wake();
  progress.notify_all();
  return true;
}

asio::awaitable<void> ConnectionCore::drive() {
  auto self = shared_from_this();  // the loop keeps the core until teardown
  next_tick = Clock::now() + limits.keepalive_interval;
  while (!stopped) {
    drive_round();
    if (stopped) break;
    // A round that asked for another lets the strand's other work (a keystroke's write) go first.
    if (wake_pending) co_await asio::post(strand, asio::use_awaitable);
    else co_await wake_timer.async_wait(use_tuple);
    wake_pending = false;
  }
}

void ConnectionCore::drive_round() {
  rounds.fetch_add(1, std::memory_order_relaxed);
  if (handshaken && !dead && !lent) pump_packets();
  bool flush_pending = false;
  if (!dead && !lent && session != nullptr) flush_pending = ssh_blocking_flush(session, 0) == SSH_AGAIN;
  if (direct && !lent) note_traffic();  // the library counts on the borrowing thread meanwhile
  const auto now = Clock::now();
  if (handshaken && !dead && !lent && now >= next_tick) {
    keepalive_tick(now);
    next_tick = now + limits.keepalive_interval;
  }
  if (!stopped) {
    // Aimed anew only when the deadline moved: aiming it wakes the loop waiting on it.
    const auto deadline = handshaken && !dead && !lent ? next_tick : Clock::time_point::max();
    if (wake_timer.expiry() != deadline) wake_timer.expires_at(deadline);
  }
  // The waiters look before the socket is watched again: what came in reaches its reader without waiting on the
  // calls that arm the wait, and the wait is then aimed at what the readers left (a reader that fell behind).
  progress.resume_now();
  // While the session is lent out its thread reads the socket; the round that gives it back watches it again.
  if (direct && !stopped && !dead && !lent) watch_socket(flush_pending);
}

void ConnectionCore::socket_ready() {
  // After the handshake the round runs right here, so data that arrived reaches its reader on this thread; before
  // it, the steps read the socket themselves and the loop decides.
  if (handshaken && !stopped && !dead && !lent) {
    drive_round();
    if (wake_pending) wake_timer.cancel();  // the round asked for another
    return;
  }
  wake_pending = true;
  wake_timer.cancel();
}

void ConnectionCore::note_traffic() {
  const auto now = now_stamp();
  if (counters.in_bytes != seen_in) last_inbound = now;
  if (counters.out_bytes != seen_out) last_outbound = now;
  seen_in = counters.in_bytes;
  seen_out = counters.out_bytes;
}

void ConnectionCore::watch_socket(bool flush_pending) {
  // The reactor reports a socket becoming ready only once, and an edge that came before the wait was armed is not
  // reported again; so after arming, the socket is looked at once directly.
  const bool want_read = !handshaken || !reader_lagging();
  short look = 0;
  const auto arm = [this](asio::socket_base::wait_type type, bool ConnectionCore::*armed) {
    if (this->*armed) return;
    this->*armed = true;
    direct->async_wait(type, [self = shared_from_this(), armed](const asio::error_code& ec) {
      (*self).*armed = false;
      if (!ec) self->socket_ready();
    });
  };
  if (want_read) {
    arm(asio::socket_base::wait_read, &ConnectionCore::read_armed);
    look |= POLLIN;
  }
  if (flush_pending) {
    arm(asio::socket_base::wait_write, &ConnectionCore::write_armed);
    look |= POLLOUT;
  }
  if (look == 0 || wake_pending) return;
  pollfd p{direct->native_handle(), look, 0};
  if (::poll(&p, 1, 0) <= 0) return;
  if ((p.revents & POLLOUT) != 0 || (handshaken && (p.revents & POLLIN) != 0)) {
    wake_pending = true;
  } else {
    // Input during the handshake waits for the step that reads it; look again soon rather than spin.
    wake_timer.expires_after(std::chrono::milliseconds(1));
  }
}

void ConnectionCore::linger_close() {
  if (!direct) return;
  // The server gets a moment to close its side before the socket goes.
  auto socket = std::make_shared<asio::ip::tcp::socket>(std::move(*direct));
  direct.reset();
  asio::error_code ignored;
  socket->shutdown(asio::socket_base::shutdown_send, ignored);
  auto timer = std::make_shared<asio::steady_timer>(strand, kCloseLinger);
  timer->async_wait([socket, timer](const asio::error_code&) {
    asio::error_code ignored;
    socket->close(ignored);
  });
}

bool ConnectionCore::reader_lagging() const {
  for (const auto& ch : channels)
    if (ch->library_held[0] + ch->library_held[1] > kLibraryHighWater) return true;
  return false;
}

void ConnectionCore::pump_packets() {
  // A reader that catches up pulls the held data and wakes the loop again.
  for (int round = 0; !reader_lagging(); ++round) {
    if (round == 64) {  // come back after others had their turn
      wake_pending = true;
      break;
    }
    const auto taken = counters.in_bytes;
    if (ssh_event_dopoll(event, 0) != SSH_OK) break;
    // A poll that took nothing in (it only wrote) ends the turn; input that comes later wakes the loop through the
    // watched socket, so this saves a poll per arrival, which is on every keystroke's echo.
    if (counters.in_bytes == taken) break;
  }
  if ((ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0) mark_dead();
}

void ConnectionCore::keepalive_tick(Clock::time_point now) {
  const Clock::time_point in{Clock::duration(last_inbound.load())};
  const Clock::time_point out{Clock::duration(last_outbound.load())};
  if (now - std::max(in, out) >= limits.inactivity) {
    mark_dead();
    return;
  }
  if (now - in < limits.keepalive_interval) {
    missed_keepalives = 0;
    return;
  }
  if (++missed_keepalives > limits.keepalive_max) {
    mark_dead();
    return;
  }
  // A keep-alive is a global request that wants a reply; on a non-blocking session the library finishes the
  // previous request (whose reply has come) on one call and sends the next on the following one.
  ssh_send_keepalive(session);
  ssh_send_keepalive(session);
}

void ConnectionCore::mark_dead() {
  if (dead) return;
  dead = true;
  for (auto& ch : channels) ch->end_seen(Channel::EventKind::Gone);  // after what the library still holds for it
  // A connection given up while its transport still runs (keep-alives unanswered): cut the transport.
  if (library_fd >= 0) ::shutdown(library_fd, SHUT_RDWR);
  progress.notify_all();
}

void ConnectionCore::release_channel(const std::shared_ptr<ChannelState>& state) {
  std::erase(channels, state);
  if (state->channel == nullptr) return;
  ssh_remove_channel_callbacks(state->channel, &state->callbacks);
  if (!stopped) ssh_channel_free(state->channel);  // closes it when still open
  state->channel = nullptr;
  state->core = nullptr;
  wake();
}

void ConnectionCore::teardown() {
  if (stopped) return;
  if (lent) {  // done when the session comes back
    teardown_pending = true;
    return;
  }
  for (auto& ch : std::vector(channels)) {
    ssh_remove_channel_callbacks(ch->channel, &ch->callbacks);
    ssh_channel_free(ch->channel);
    ch->channel = nullptr;
    ch->core = nullptr;
  }
  channels.clear();
  if (event != nullptr) {
    ssh_event_remove_session(event, session);
    ssh_event_free(event);
    event = nullptr;
  }
  if (session != nullptr) {
    if (handshaken && !dead) {
      // Queued channel closes first. The goodbye itself is best effort: the library may still hold it when it
      // closes, and the server then sees the transport end, as after any client that just hangs up.
      ssh_blocking_flush(session, 0);
      ssh_disconnect(session);
    }
    ssh_free(session);
    session = nullptr;
  }
  close_library_end();
  linger_close();
  stopped = true;
  dead = true;
  progress.notify_all();
  wake_pending = true;
  wake_timer.cancel();
}

Result<ConnectionPtr> Connection::start(std::unique_ptr<ByteStream> carrier, const std::string& host,
                                        const ConnectLimits& limits) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return err(last_os_error());
  auto core = std::make_shared<ConnectionCore>(runtime_executor());
  core->limits = limits;
  core->library_fd = fds[0];
  core->library_copy = ::fcntl(fds[0], F_DUPFD_CLOEXEC, 0);
  core->session = ssh_new();
  asio::local::stream_protocol::socket pair(core->transport_strand);
  pair.assign(asio::local::stream_protocol(), fds[1]);
  if (core->session == nullptr || core->library_copy < 0) return err("out of memory");
  if (auto st = open_library_session(*core, host); !st) return std::move(st).take_error();

  auto transport = std::make_shared<Transport>();
  transport->carrier = std::move(carrier);
  transport->pair = socket_stream(std::move(pair));
  // The transport ends by itself once teardown closes the library's end of the pair.
  asio::co_spawn(core->transport_strand, carry(transport, core), asio::detached);
  asio::co_spawn(core->strand, core->drive(), asio::detached);
  ConnectionPtr conn(new Connection(std::move(core)));
  conn->self_ = conn;
  return conn;
}

Result<ConnectionPtr> Connection::start(asio::ip::tcp::socket socket, const std::string& host,
                                        const ConnectLimits& limits) {
  asio::error_code ec;
  socket.non_blocking(true, ec);
  if (ec) return err(ec.message());
  const asio::ip::tcp protocol = socket.local_endpoint(ec).protocol();
  if (ec) return err(ec.message());
  const int fd = socket.release(ec);
  if (ec) return err(ec.message());
  auto core = std::make_shared<ConnectionCore>(runtime_executor());
  core->limits = limits;
  core->direct.emplace(core->strand, protocol, fd);
  // Our own descriptor (shut down to cut a given-up connection) and the library's copy, as for a socket pair.
  core->library_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  core->library_copy = core->library_fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  core->session = ssh_new();
  if (core->session == nullptr || core->library_copy < 0) {
    core->teardown();
    return err("out of memory");
  }
  if (auto st = open_library_session(*core, host); !st) return std::move(st).take_error();
  asio::co_spawn(core->strand, core->drive(), asio::detached);
  ConnectionPtr conn(new Connection(std::move(core)));
  conn->self_ = conn;
  return conn;
}

// NOLINTNEXTLINE(bugprone-exception-escape): only a failed allocation throws here, and that ends the process
Connection::~Connection() {
  asio::post(core_->strand, [core = core_] { core->teardown(); });
}

void Connection::keep(std::shared_ptr<void> something) { kept_ = std::move(something); }

std::uint64_t Connection::drive_rounds() const { return core_->rounds.load(std::memory_order_relaxed); }

namespace {

// A step of the library's work, run on the strand: a result once the library is done, nullopt to go on waiting.
using Step = std::function<std::optional<int>(ssh_session)>;

// On the strand: waits while the session is lent to a blocking step; false once the connection is gone.
asio::awaitable<bool> session_free(std::shared_ptr<ConnectionCore> core) {
  for (;;) {
    if (core->stopped || core->session == nullptr) co_return false;
    if (!core->lent) co_return true;
    co_await core->progress.wait();
  }
}

}  // namespace

asio::awaitable<int> Connection::run(Step step) {
  auto core = core_;
  co_return co_await on_executor(core->strand,
                                 [](std::shared_ptr<ConnectionCore> core, Step step) -> asio::awaitable<int> {
                                   for (;;) {
                                     const bool usable = co_await session_free(core);
                                     if (!usable) co_return SSH_ERROR;
                                     const auto in_bytes = core->counters.in_bytes;
                                     const auto r = step(core->session);
                                     if (!r) {
                                       core->settle_pending_call(in_bytes);
                                       co_await core->progress.wait();
                                       continue;
                                     }
                                     core->wake();  // the call may have queued output
                                     core->progress.notify_all();
                                     co_return *r;
                                   }
                                 }(core, std::move(step)));
}

asio::awaitable<int> Connection::run_blocking_step(Step step) {
  auto core = core_;
  co_return co_await on_executor(core->strand,
                                 [](std::shared_ptr<ConnectionCore> core, Step step) -> asio::awaitable<int> {
                                   for (;;) {
                                     const bool usable = co_await session_free(core);
                                     if (!usable) co_return SSH_ERROR;
                                     core->lent = true;
                                     // The job gives the session back on the strand itself, so a caller that gave up
                                     // still ends the lending.
                                     auto job = [core, step, session = core->session]() -> std::optional<int> {
                                       std::optional<int> r = step(session);
                                       asio::post(core->strand, [core] {
                                         core->lent = false;
                                         if (core->teardown_pending) core->teardown();
                                         core->wake();  // the call may have queued output
                                         core->progress.notify_all();
                                       });
                                       return r;
                                     };
                                     const auto r = co_await abandonable_blocking(std::move(job));
                                     while (core->lent)
                                       co_await core->progress.wait();  // given back just before the result comes
                                     // As in run: the next try waits for a drive round that begins after its wait does.
                                     // The round the job asked for may have passed already (its result can come later),
                                     // and the call may have read the data it waits for itself.
                                     core->wake();
                                     core->progress.notify_all();
                                     if (r) co_return *r;
                                     co_await core->progress.wait();
                                   }
                                 }(core, std::move(step)));
}

asio::awaitable<Status> Connection::handshake(const ClientHandler& handler) {
  std::string error;
  std::function<std::optional<int>(ssh_session)> exchange = [&error](ssh_session s) -> std::optional<int> {
    const int r = ssh_connect(s);
    if (r == SSH_AGAIN) return std::nullopt;
    if (r != SSH_OK) error = ssh_get_error(s);
    return r;
  };
  const int rc = co_await run(std::move(exchange));
  if (rc != SSH_OK) co_return err(error.empty() ? std::string("connection closed") : error);

  std::string blob;
  std::function<std::optional<int>(ssh_session)> server_key = [&blob](ssh_session s) -> std::optional<int> {
    ssh_key raw = nullptr;
    if (ssh_get_server_publickey(s, &raw) == SSH_OK) blob = public_key_blob(SshKey(raw));
    return SSH_OK;
  };
  co_await run(std::move(server_key));
  if (blob.empty()) co_return err("the server sent no usable host key");
  // The check runs before any authentication request is sent: the library asks for the auth service only with
  // the first login attempt.
  if (!verify_host_key(handler, blob)) co_return err("");

  std::function<std::optional<int>(ssh_session)> start_driving = [core = core_](ssh_session s) -> std::optional<int> {
    core->event = ssh_event_new();
    if (core->event != nullptr) ssh_event_add_session(core->event, s);
    core->handshaken = core->event != nullptr;
    return SSH_OK;
  };
  co_await run(std::move(start_driving));
  co_return ok_status();
}

asio::awaitable<bool> Connection::alive() {
  std::function<std::optional<int>(ssh_session)> probe = [core = core_](ssh_session) -> std::optional<int> {
    return core->dead ? 0 : 1;
  };
  const int rc = co_await run(std::move(probe));
  co_return rc == 1;
}

}  // namespace korvalin::ssh
