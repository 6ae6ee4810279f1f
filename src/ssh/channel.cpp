/*
 * Moves a channel's data and requests between coroutines and the SSH library, with the shared
 * state used on the connection's strand. Library callbacks queue data and ends as events in the
 * inbox, and next_event or next_events takes them out, waiting on the connection's progress signal
 * while it is empty. When the inbox is full, the rest stays in the library, and an end seen
 * meanwhile is held until pull_backlog has fetched that data. Writes take turns by ticket, while
 * other requests are repeated until the library no longer answers SSH_AGAIN.
 */
#include <asio/co_spawn.hpp>

#include "ssh/connection_core.hpp"

namespace korvalin::ssh {
namespace {

constexpr std::size_t kPullChunk = 32 * 1024;

// Eof is not final, because the channel can still be written to and its Close comes separately.
bool is_final(Channel::EventKind kind) { return kind == Channel::EventKind::Close || kind == Channel::EventKind::Gone; }

int on_data(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr, void* user) {
  auto* st = static_cast<ChannelState*>(user);
  // Take what fits; the library keeps the rest and holds back the server's window meanwhile.
  const std::size_t room = st->inbox_bytes < kInboxLimit ? kInboxLimit - st->inbox_bytes : 0;
  const std::size_t take = std::min<std::size_t>(len, room);
  // With room for 10 bytes and 30 arriving, 10 are queued, 20 are noted as held by the library,
  // and the backlog flag makes the next take fetch them.
  if (take < len) st->backlog = true;
  st->library_held[is_stderr ? 1 : 0] = len - take;
  if (take > 0) {
    st->push({is_stderr ? Channel::EventKind::ExtendedData : Channel::EventKind::Data,
              std::string(static_cast<const char*>(data), take)});
  }
  // The library counts the returned number as consumed and keeps the remaining bytes buffered.
  return static_cast<int>(take);
}

void on_eof(ssh_session, ssh_channel, void* user) {
  static_cast<ChannelState*>(user)->end_seen(Channel::EventKind::Eof);
}

void on_close(ssh_session, ssh_channel, void* user) {
  static_cast<ChannelState*>(user)->end_seen(Channel::EventKind::Close);
}

// The inbox must not be empty. The end becomes Ended only when its event is handed out, so queued
// data is delivered first and later calls can repeat the end instead of waiting.
Channel::Event take_event(ChannelState& st) {
  Channel::Event ev = std::move(st.inbox.front());
  st.inbox.pop_front();
  st.inbox_bytes -= ev.bytes.size();
  if (is_final(ev.kind)) st.end = ChannelEnd::Ended;
  return ev;
}

}  // namespace

void ChannelState::push(Channel::Event event) {
  // Nothing may follow a final event, so later ones are dropped. The comparisons depend on the
  // order of the ChannelEnd values: the held states must come before EndQueued, or the release of
  // a held end would be dropped here.
  if (end >= ChannelEnd::EndQueued) return;
  if (is_final(event.kind)) {
    end = ChannelEnd::EndQueued;
    end_kind = event.kind;
  } else if (event.kind == Channel::EventKind::Eof && end < ChannelEnd::EofQueued) {
    end = ChannelEnd::EofQueued;
  }
  inbox_bytes += event.bytes.size();
  inbox.push_back(std::move(event));
}

// Queues an end at once when no data is left behind in the library; otherwise records it in the
// state, so that a reader does not see the end before the data. Eof followed by Close goes from
// Open to EofHeld to EofEndHeld. Close followed by Eof reaches the same state, and the release
// gives Eof first either way.
void ChannelState::end_seen(Channel::EventKind kind) {
  if (!backlog) return push({kind, {}});
  const bool end_held = end == ChannelEnd::EndHeld || end == ChannelEnd::EofEndHeld;
  if (kind == Channel::EventKind::Eof) {
    if (end_held) end = ChannelEnd::EofEndHeld;
    else if (end == ChannelEnd::Open) end = ChannelEnd::EofHeld;
    return;
  }
  if (end_held) {
    // A Close replaces a held Gone, but a Gone never replaces a held Close.
    if (kind == Channel::EventKind::Close) end_kind = kind;
    return;
  }
  if (end >= ChannelEnd::EndQueued) return;
  end = end == ChannelEnd::EofHeld ? ChannelEnd::EofEndHeld : ChannelEnd::EndHeld;
  end_kind = kind;
}

void ChannelState::release_held_end() {
  // Copied first, since pushing the Eof changes the state that the second test needs.
  const ChannelEnd held = end;
  if (held == ChannelEnd::EofHeld || held == ChannelEnd::EofEndHeld) push({Channel::EventKind::Eof, {}});
  if (held == ChannelEnd::EndHeld || held == ChannelEnd::EofEndHeld) push({end_kind, {}});
}

// The library keeps pointers to the callback structure and to the state, so the state must stay at
// its address for as long as the library can call back.
void install_channel_callbacks(ChannelState& st) {
  st.callbacks = {};
  // The library uses the size to tell which callback fields the structure has.
  st.callbacks.size = sizeof st.callbacks;
  st.callbacks.userdata = &st;
  st.callbacks.channel_data_function = on_data;
  st.callbacks.channel_eof_function = on_eof;
  st.callbacks.channel_close_function = on_close;
  ssh_set_channel_callbacks(st.channel, &st.callbacks);
}

void pull_backlog(ChannelState& st) {
  // Cleared before reading, because a read can run on_data, which may set it again.
  st.backlog = false;
  char buf[kPullChunk];
  // Held standard output is fetched before held standard error, so the order in which the two
  // arrived relative to each other is not kept.
  for (int is_stderr : {0, 1}) {
    while (st.inbox_bytes < kInboxLimit && st.channel != nullptr) {
      // With 10000 bytes of room, only 10000 are asked for instead of a full chunk of 32768.
      const auto want = std::min(kPullChunk, kInboxLimit - st.inbox_bytes);
      const int n = ssh_channel_read_nonblocking(st.channel, buf, static_cast<uint32_t>(want), is_stderr);
      if (n <= 0) {
        // Nothing readable, the end of this stream and an error all mean that no bytes are counted
        // as held any more.
        st.library_held[is_stderr] = 0;
        break;
      }
      auto& held = st.library_held[is_stderr];
      // Stops at zero, as the unsigned count would wrap if more was read than on_data had noted:
      // 20 held and 32 read gives 0.
      held = held > static_cast<std::size_t>(n) ? held - static_cast<std::size_t>(n) : 0;
      st.push({is_stderr ? Channel::EventKind::ExtendedData : Channel::EventKind::Data,
               std::string(buf, static_cast<std::size_t>(n))});
    }
  }
  if (st.inbox_bytes >= kInboxLimit) st.backlog = true;  // more may be waiting; look again after the next take
  // An end stays held while data may remain; the next take calls this function again.
  if (st.backlog) return;
  st.release_held_end();
}

Channel::~Channel() {
  // The last handle may go away on any thread, but the channel belongs to the strand. The posted
  // task holds the core and the state themselves, as this object is gone by the time it runs.
  asio::post(connection_->core_->strand, [core = connection_->core_, st = state_] { core->release_channel(st); });
}

asio::awaitable<Channel::Event> Channel::next_event() {
  auto core = connection_->core_;
  co_return co_await on_executor(
      core->strand,
      [](std::shared_ptr<ConnectionCore> core, std::shared_ptr<ChannelState> st) -> asio::awaitable<Event> {
        for (;;) {
          if (!st->inbox.empty()) {
            Event ev = take_event(*st);
            if (st->backlog && st->channel != nullptr) {
              pull_backlog(*st);
              core->wake();  // the library may now open the window again
            }
            co_return ev;
          }
          // The final event was handed out before; every further call gets the same kind again.
          if (st->end == ChannelEnd::Ended) co_return Event{st->end_kind, {}};
          if (core->stopped || st->channel == nullptr) co_return Event{EventKind::Gone, {}};
          // The signal serves the whole connection and may concern another channel, so everything
          // is checked again after it.
          co_await core->progress.wait();
        }
      }(core, state_));
}

namespace {

// Whether a coroutine on `ex` runs on the connection's strand: it may then wait on the connection's signal itself,
// and is resumed right inside the drive round that queued its data, with no hop in between.
bool is_strand_of(const asio::any_io_executor& ex, const ConnectionCore& core) {
  // The target is null for any other executor type, which merely sends the caller the longer way
  // over the strand.
  const auto* strand = ex.target<asio::strand<asio::any_io_executor>>();
  return strand != nullptr && *strand == core.strand;
}

// On the strand.
asio::awaitable<std::vector<Channel::Event>> await_events(std::shared_ptr<ConnectionCore> core,
                                                          std::shared_ptr<ChannelState> st) {
  std::vector<Channel::Event> out;
  for (;;) {
    // A pull can refill the inbox while it is being emptied, so one batch may hold more than
    // kInboxLimit bytes.
    while (!st->inbox.empty()) {
      out.push_back(take_event(*st));
      if (st->backlog && st->channel != nullptr) {
        pull_backlog(*st);
        core->wake();  // the library may now open the window again
      }
    }
    if (!out.empty()) co_return out;
    if (st->end == ChannelEnd::Ended) {
      out.push_back(Channel::Event{st->end_kind, {}});
      co_return out;
    }
    if (core->stopped || st->channel == nullptr) {
      out.push_back(Channel::Event{Channel::EventKind::Gone, {}});
      co_return out;
    }
    co_await core->progress.wait();
  }
}

// On the strand.
asio::awaitable<Status> write_in_turn(std::shared_ptr<ConnectionCore> core, std::shared_ptr<ChannelState> st,
                                      std::string data) {
  const std::uint64_t ticket = st->next_ticket++;
  // Passes the turn on however this write ends, also when it is cancelled while still waiting for its turn: its
  // ticket is then marked as given up, so the writers behind it are not held up forever.
  struct Turn {
    ChannelState& st;
    ConnectionCore& core;
    std::uint64_t ticket;
    // NOLINTNEXTLINE(bugprone-exception-escape): only a failed allocation throws
    ~Turn() {
      if (st.serving == ticket) {
        // With tickets 5, 6 and 7 out and 6 cancelled, the end of 5 moves serving to 6, finds it
        // given up and goes on to 7.
        ++st.serving;
        while (st.given_up.erase(st.serving) > 0) ++st.serving;
      } else {
        st.given_up.insert(ticket);
      }
      core.progress.notify_all();
    }
  };
  Turn turn{*st, *core, ticket};
  while (st->serving != ticket) co_await core->progress.wait();
  // Empty data skips the loop and succeeds once its turn comes, without a look at the channel.
  std::size_t done = 0;
  while (done < data.size()) {
    if (core->stopped || st->channel == nullptr) co_return err("connection closed");
    // The library may take only part of the data, down to nothing when the server's window is
    // full; the rest is tried again after the next progress signal.
    const int n = ssh_channel_write(st->channel, data.data() + done, static_cast<uint32_t>(data.size() - done));
    if (n == SSH_ERROR) {
      core->wake();
      co_return err(ssh_get_error(core->session));
    }
    // Sent now rather than on the drive loop's next turn: a keystroke goes out without another hop. What the
    // socket cannot take yet is left to the drive loop.
    if (ssh_blocking_flush(core->session, 0) == SSH_AGAIN) core->wake();
    core->progress.notify_all();
    done += static_cast<std::size_t>(n);
    if (done < data.size()) co_await core->progress.wait();
  }
  co_return ok_status();
}

}  // namespace

asio::awaitable<std::vector<Channel::Event>> Channel::next_events() {
  auto core = connection_->core_;
  const auto caller = co_await asio::this_coro::executor;
  if (is_strand_of(caller, *core)) co_return co_await await_events(core, state_);
  co_return co_await on_executor(core->strand, await_events(core, state_));
}

asio::awaitable<Status> Channel::write(std::string data) {
  auto core = connection_->core_;
  const auto caller = co_await asio::this_coro::executor;
  // The ticket is drawn when the coroutine first runs on the strand, so writes from other threads
  // go out in the order they get there, not in the order of the calls.
  if (is_strand_of(caller, *core)) co_return co_await write_in_turn(core, state_, std::move(data));
  co_return co_await on_executor(core->strand, write_in_turn(core, state_, std::move(data)));
}

asio::any_io_executor Channel::executor() const { return connection_->core_->strand; }

// Tries to write without suspending and returns how many bytes were taken; 0 means that the caller
// must use write() instead.
std::size_t Channel::write_now(std::string_view data) {
  auto& core = *connection_->core_;
  auto& st = *state_;
  // The strand test comes before any shared state is read. Equal ticket numbers mean that no write
  // is running or waiting: serving 7 with next 8 is one write still under way, which this one must
  // not overtake.
  if (data.empty() || !core.strand.running_in_this_thread() || st.serving != st.next_ticket) return 0;
  // The window must have room for all of the data: 100 bytes against a window of 80 are not begun.
  if (core.stopped || core.lent || st.channel == nullptr || ssh_channel_window_size(st.channel) < data.size()) return 0;
  const int n = ssh_channel_write(st.channel, data.data(), static_cast<uint32_t>(data.size()));
  if (n <= 0) return 0;  // an error: write() reports it
  // As in a write in turn: out now, the rest left to the drive loop, and the waiters look (a flush may read).
  if (ssh_blocking_flush(core.session, 0) == SSH_AGAIN) core.wake();
  core.progress.notify_all();
  return static_cast<std::size_t>(n);
}

// The call is repeated with the same arguments until the library finishes it, so it must keep its
// own copies of them and tolerate being run more than once.
asio::awaitable<Status> Channel::request(std::function<int(ssh_channel)> call) {
  auto core = connection_->core_;
  co_return co_await on_executor(core->strand,
                                 [](std::shared_ptr<ConnectionCore> core, std::shared_ptr<ChannelState> st,
                                    std::function<int(ssh_channel)> call) -> asio::awaitable<Status> {
                                   for (;;) {
                                     if (core->stopped || st->channel == nullptr) co_return err("connection closed");
                                     // Read before the call, which may itself take in bytes from
                                     // the socket.
                                     const auto in_bytes = core->counters.in_bytes;
                                     const int rc = call(st->channel);
                                     if (rc == SSH_AGAIN) {
                                       core->settle_pending_call(in_bytes);
                                       co_await core->progress.wait();
                                       continue;
                                     }
                                     core->wake();
                                     // The call may have run callbacks that queued events for
                                     // other channels, so their readers look again.
                                     core->progress.notify_all();
                                     if (rc == SSH_OK) co_return ok_status();
                                     co_return err(ssh_get_error(core->session));
                                   }
                                 }(core, state_, std::move(call)));
}

asio::awaitable<Status> Channel::send_eof() {
  // This takes no write ticket: wait for earlier writes to finish first, or the end can go out
  // ahead of their data.
  return request([](ssh_channel ch) { return ssh_channel_send_eof(ch); });
}

asio::awaitable<Status> Channel::close() {
  // Takes no write ticket either. Events already in the inbox remain there for the reader.
  return request([](ssh_channel ch) { return ssh_channel_close(ch); });
}

asio::awaitable<Status> Channel::request_pty(const std::string& term, std::uint32_t cols, std::uint32_t rows) {
  // The sizes travel as 32-bit values; the library takes int, which keeps every bit.
  return request([term, cols, rows](ssh_channel ch) {
    return ssh_channel_request_pty_size(ch, term.c_str(), static_cast<int>(cols), static_cast<int>(rows));
  });
}

asio::awaitable<Status> Channel::request_shell() {
  return request([](ssh_channel ch) { return ssh_channel_request_shell(ch); });
}

asio::awaitable<Status> Channel::request_subsystem(const std::string& name) {
  // The name is copied because the awaitable may start only after the caller's string has gone.
  return request([name](ssh_channel ch) { return ssh_channel_request_subsystem(ch, name.c_str()); });
}

asio::awaitable<Status> Channel::change_pty_size(std::uint32_t cols, std::uint32_t rows) {
  return request([cols, rows](ssh_channel ch) {
    return ssh_channel_change_pty_size(ch, static_cast<int>(cols), static_cast<int>(rows));
  });
}

asio::awaitable<bool> Channel::usable() {
  auto core = connection_->core_;
  co_return co_await on_executor(
      core->strand,
      [](std::shared_ptr<ConnectionCore> core, std::shared_ptr<ChannelState> st) -> asio::awaitable<bool> {
        // This is a snapshot: the channel can close before the caller acts on the answer, so later
        // calls still need their own error handling.
        co_return !core->dead && st->channel != nullptr && ssh_channel_is_open(st->channel) != 0;
      }(core, state_));
}

asio::awaitable<Result<ChannelPtr>> Connection::open_channel(ConnectionPtr conn, std::function<int(ssh_channel)> open) {
  auto core = conn->core_;
  auto st = std::make_shared<ChannelState>();
  // The handle owns the channel from the start, so a failed or abandoned open frees it too.
  ChannelPtr channel(new Channel(conn, st));
  std::string error;
  std::function<std::optional<int>(ssh_session)> step = [&](ssh_session s) -> std::optional<int> {
    // The step runs again after each SSH_AGAIN, so the channel is created on the first run only
    // and reused afterwards.
    if (st->channel == nullptr) {
      st->channel = ssh_channel_new(s);
      if (st->channel == nullptr) {
        error = ssh_get_error(s);
        return SSH_ERROR;
      }
      st->core = core.get();
      // Installed before the open request is sent, so that data arriving right after the server's
      // confirmation reaches the inbox.
      install_channel_callbacks(*st);
      core->channels.push_back(st);
    }
    const int r = open(st->channel);
    if (r == SSH_AGAIN) return std::nullopt;
    if (r != SSH_OK) error = ssh_get_error(s);
    return r;
  };
  const int rc = co_await conn->run(std::move(step));
  // An empty text means that the step recorded no failure of its own, as when the connection ends
  // before the step could finish.
  if (rc != SSH_OK) co_return err(error.empty() ? std::string("connection closed") : error);
  co_return channel;
}

asio::awaitable<Result<ChannelPtr>> Connection::open_session() {
  // A handle that shares this connection's ownership (channels keep their connection alive).
  std::function<int(ssh_channel)> open = [](ssh_channel ch) { return ssh_channel_open_session(ch); };
  co_return co_await open_channel(self_.lock(), std::move(open));
}

asio::awaitable<Result<ChannelPtr>> Connection::open_direct_tcpip(const std::string& host, std::uint16_t port,
                                                                  const std::string& originator,
                                                                  std::uint16_t originator_port) {
  // The strings are copied into the call, as each repeat of the open needs them again.
  std::function<int(ssh_channel)> open = [host, port, originator, originator_port](ssh_channel ch) {
    return ssh_channel_open_forward(ch, host.c_str(), port, originator.c_str(), originator_port);
  };
  co_return co_await open_channel(self_.lock(), std::move(open));
}

}  // namespace korvalin::ssh
