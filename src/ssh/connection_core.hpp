#pragma once
// The inside of a connection, shared by the connection's handle, its channels and its own coroutines. Everything
// here is touched only on `strand`, except the transport's activity stamps.
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include "core/async_support.hpp"
#include "ssh/connection.hpp"

namespace korvalin::ssh {

// How far a channel's end has come; it only moves forward. An end seen while the library holds data for the
// channel (a backlog) is held and queued after that data: a held Eof first, then the held Close or Gone.
enum class ChannelEnd {
  Open,        // no end seen
  EofHeld,     // Eof waits behind the backlog
  EofQueued,   // Eof is in the inbox
  EndHeld,     // Close or Gone (`end_kind`) waits behind the backlog
  EofEndHeld,  // both wait, Eof first
  EndQueued,   // Close or Gone is in the inbox; nothing is queued after it
  Ended,       // Close or Gone was delivered; every later read gives it again
};

struct ChannelState {
  ssh_channel channel = nullptr;
  ssh_channel_callbacks_struct callbacks{};
  std::deque<Channel::Event> inbox;
  std::size_t inbox_bytes = 0;
  bool backlog = false;                  // the library holds data the inbox had no room for
  std::size_t library_held[2] = {0, 0};  // how much, per stream (main, extended)
  ChannelEnd end = ChannelEnd::Open;
  Channel::EventKind end_kind = Channel::EventKind::Gone;  // Close or Gone, once held or queued
  std::uint64_t next_ticket = 0;                           // writers take turns in arrival order
  std::uint64_t serving = 0;
  std::set<std::uint64_t> given_up;  // tickets of writes cancelled before their turn came
  ConnectionCore* core = nullptr;

  // Queues an event; nothing after a queued Close or Gone.
  void push(Channel::Event event);
  // The server's Eof or Close, or the connection's end (Gone): queued now, or held while there is a backlog. A
  // held Close outranks a held Gone.
  void end_seen(Channel::EventKind kind);
  // The backlog is in the inbox: what was held follows it.
  void release_held_end();
};

struct ConnectionCore : std::enable_shared_from_this<ConnectionCore> {
  explicit ConnectionCore(const asio::any_io_executor& ex);
  ~ConnectionCore();

  asio::strand<asio::any_io_executor> strand;
  asio::strand<asio::any_io_executor> transport_strand;
  ssh_session session = nullptr;
  ssh_event event = nullptr;
  // The library's end of the socket pair. The library gets a duplicate, which it closes on some paths and not on
  // others; this one stays ours, so that socket (and its inode) lives until we close it.
  int library_fd = -1;
  int library_copy = -1;
  // A direct connection: the library reads and writes this TCP socket itself, and the drive loop waits on it.
  // Without it the library talks to a socket pair that the transport coroutines relay (a jump tunnel).
  std::optional<asio::ip::tcp::socket> direct;
  bool read_armed = false;
  bool write_armed = false;
  // Bytes through the library's socket: whether a poll took anything in, and a direct connection's activity stamps.
  ssh_counter_struct counters{};
  std::uint64_t seen_in = 0;
  std::uint64_t seen_out = 0;
  ConnectLimits limits;

  WakeSignal progress;            // something changed: steps retry, channel readers look again
  asio::steady_timer wake_timer;  // the drive loop sleeps on it
  Clock::time_point next_tick;    // the next keep-alive check
  bool wake_pending = false;
  bool handshaken = false;
  bool dead = false;     // the transport is gone
  bool stopped = false;  // torn down: the session is freed
  // The session is in use on a blocking-pool thread (Connection::run_blocking_step): nothing on the strand touches
  // it meanwhile, and a teardown waits for it to come back.
  bool lent = false;
  bool teardown_pending = false;
  std::vector<std::shared_ptr<ChannelState>> channels;

  std::atomic<std::uint64_t> rounds{0};  // drive rounds run so far
  std::atomic<Clock::rep> last_inbound{0};
  std::atomic<Clock::rep> last_outbound{0};
  int missed_keepalives = 0;

  // From any thread: the drive loop runs again (transport activity, a step that queued output).
  void wake();
  // After a library call made outside a drive round that has to be made again: sends what it queued (the drive
  // loop waits for room when the socket is full), and when the call took input in itself, which no readiness of the
  // socket reports again, runs a round and lets the waiters look. A call that took nothing in is made again by the
  // round that new input brings, so a wait for the server is a wait, not a spin. Returns whether input was taken.
  bool settle_pending_call(std::uint64_t in_bytes_before);
  asio::awaitable<void> drive();
  // One turn of the library's work: read what arrived, flush, keep-alive, let the waiters look, then watch the
  // socket. Run by the drive loop, and on a direct connection straight from the socket's readiness.
  void drive_round();
  void socket_ready();
  void pump_packets();
  // Direct connection: the activity stamps from the library's counters, and waits on the socket for whatever the
  // library needs next (more input, room to write).
  void note_traffic();
  void watch_socket(bool flush_pending);
  void linger_close();
  bool reader_lagging() const;
  void keepalive_tick(Clock::time_point now);
  void mark_dead();
  void release_channel(const std::shared_ptr<ChannelState>& state);
  void teardown();
  void close_library_end();
};

// The channel callbacks of the library: they only queue events, never call back into it.
void install_channel_callbacks(ChannelState& state);
// Pulls what the library buffered while the inbox was full.
void pull_backlog(ChannelState& state);

inline constexpr std::size_t kInboxLimit = 256 * 1024;
// The library keeps opening the server's window whether or not its buffer is read; so while a channel's reader
// lags this far behind, the connection stops reading from its transport and the server is held back by TCP.
inline constexpr std::size_t kLibraryHighWater = 4 * 1024 * 1024;

}  // namespace korvalin::ssh
