#include "local/local_session.hpp"

#include <atomic>
#include <deque>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/use_awaitable.hpp>

#include "core/runtime.hpp"
#include "local/shell_choice.hpp"
#include "platform/pty.hpp"
#include "session/output_flow.hpp"
#include "session/session_events.hpp"
#include "session/session_link.hpp"
#include "util/uuid.hpp"

namespace korvalin::local {
namespace {

using session::SessionMessage;
using Bytes = std::vector<std::uint8_t>;

std::atomic<long long> g_close_grace_ms{2000};

constexpr std::size_t kReadBlock = 8192;

// Input waiting for room in the terminal: the bytes of one Data item and how far they are written.
struct PendingInput {
  Bytes bytes;
  std::size_t offset = 0;
  bool done() const { return offset >= bytes.size(); }
};

// Writes as much as the terminal takes now. A failure drops the rest of the item: input failures are ignored.
void write_now(asio::posix::stream_descriptor& writer, PendingInput& in) {
  while (!in.done()) {
    std::error_code ec;
    const std::size_t n = writer.write_some(asio::buffer(in.bytes.data() + in.offset, in.bytes.size() - in.offset), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) return;
    if (ec) {
      in.offset = in.bytes.size();
      return;
    }
    in.offset += n;
  }
}

void local_read_loop(std::shared_ptr<AppHandle> app, std::shared_ptr<session::SessionLink> link,
                     platform::PtyReader reader, std::shared_ptr<session::OutputFlow> flow) {
  std::vector<std::uint8_t> buf(kReadBlock);
  session::EndReason reason = session::EndReason::Closed;
  for (;;) {
    // While the page is behind, the terminal is not read: its buffer fills and the program waits in its write.
    flow->wait_open();
    auto n = reader.read(buf);
    if (!n) break;
    if (*n == 0) {
      reason = session::EndReason::Eof;
      break;
    }
    flow->emitted(std::span<const std::uint8_t>(buf.data(), *n));
    session::emit_data(*app, link->id(), std::span(buf.data(), *n));
  }
  // A Close applied by the input task has recorded its reason already, and that one stays.
  link->leave(reason);
}

asio::awaitable<void> local_input_task(platform::PtyMaster master, asio::posix::stream_descriptor writer,
                                       platform::ChildProcess child, session::SessionReceiver rx,
                                       std::shared_ptr<session::SessionLink> link,
                                       std::shared_ptr<session::OutputFlow> flow, PendingInput pending) {
  using namespace asio::experimental::awaitable_operators;
  std::deque<SessionMessage> backlog;  // items that arrived while the terminal took no input
  bool close = false;

  for (;;) {
    // Apply items in order for as long as the terminal takes input without waiting.
    bool full = false;
    for (;;) {
      write_now(writer, pending);
      if (!pending.done()) {
        full = true;
        break;
      }
      std::optional<SessionMessage> m;
      if (!backlog.empty()) {
        m = std::move(backlog.front());
        backlog.pop_front();
      } else {
        m = rx.try_receive();
      }
      if (!m) break;
      if (auto* d = std::get_if<SessionMessage::Data>(&m->value)) {
        pending = PendingInput{std::move(d->bytes), 0};
      } else if (auto* r = std::get_if<SessionMessage::Resize>(&m->value)) {
        (void)master.resize(platform::pty_size(r->cols, r->rows));
      } else {
        close = true;
        break;
      }
    }
    if (close) break;

    if (full) {
      // A shell that reads no input must not hold up a Close behind it: keep taking the queue while waiting.
      while (auto m = rx.try_receive()) {
        if (std::holds_alternative<SessionMessage::Close>(m->value)) {
          close = true;
          break;
        }
        backlog.push_back(std::move(*m));
      }
      if (close) break;
      if (rx.ended()) break;  // the session has ended; its unwritten input goes with it
      try {
        co_await (writer.async_wait(asio::posix::descriptor_base::wait_write, asio::use_awaitable) ||
                  rx.async_wait_ready(asio::use_awaitable));
      } catch (const std::exception&) {
        pending.offset = pending.bytes.size();
      }
      continue;
    }

    if (rx.ended()) break;  // every sender is gone: the session ended by itself; the shell is not killed
    co_await rx.async_wait_ready(asio::use_awaitable);
  }

  // Closed, or dropped from the registry: nobody acknowledges this session's output any more, and the reader must
  // reach the end of the output.
  flow->unmeter();
  if (close) {
    link->end(session::EndReason::Disconnected);
    co_await run_blocking([&child] { child.end_session(close_grace()); });
  }
  co_await run_blocking([&child] { (void)child.wait(); });
  // Leaving releases the terminal (which ends the reader's read), the queue's receiving end and the writer.
}

}  // namespace

std::chrono::milliseconds close_grace() { return std::chrono::milliseconds(g_close_grace_ms.load()); }
void set_close_grace(std::chrono::milliseconds grace) { g_close_grace_ms = grace.count(); }

asio::awaitable<Result<std::string>> spawn_local_shell(std::shared_ptr<AppHandle> app,
                                                       std::shared_ptr<session::SessionManager> manager,
                                                       LocalParams params) {
  std::string id = new_uuid_v4();

  auto pty = platform::open_pty(platform::pty_size(params.cols, params.rows));
  if (!pty) co_return err("openpty failed: " + pty.error());

  const std::string program = choose_shell(params.shell);
  platform::SpawnRequest request;
  request.argv = {program};
  request.env = platform::environment_with("TERM", "xterm-256color");
  request.cwd = params.cwd;

  auto child = platform::spawn_on_pty(pty->slave, request);
  if (!child) co_return err("spawn '" + program + "' failed: " + child.error());
  auto reader = pty->master.clone_reader(*child);
  if (!reader) co_return err("clone reader failed: " + reader.error());
  auto writer_fd = pty->master.take_writer();
  if (!writer_fd) co_return err("take writer failed: " + writer_fd.error());
  asio::posix::stream_descriptor writer(runtime_executor());
  std::error_code ec;
  writer.assign(writer_fd->get(), ec);
  if (!ec) writer_fd->release();
  if (!ec) writer.non_blocking(true, ec);
  if (ec) co_return err("take writer failed: " + ec.message());

  // The startup line goes in before the reader exists, so its echo is read as ordinary output. What the terminal
  // cannot take at once is written by the input task before anything else.
  PendingInput startup;
  if (params.startup && !params.startup->empty()) {
    const std::string line = *params.startup + "\r\n";
    startup.bytes.assign(line.begin(), line.end());
    write_now(writer, startup);
  }

  auto flow = std::make_shared<session::OutputFlow>();
  auto [link, queue] = session::SessionLink::join(app, std::move(manager), id, flow);

  std::thread(local_read_loop, app, link, std::move(*reader), flow).detach();
  asio::co_spawn(runtime_executor(),
                 local_input_task(std::move(pty->master), std::move(writer), std::move(*child), std::move(queue), link,
                                  flow, std::move(startup)),
                 asio::detached);
  co_return id;
}

}  // namespace korvalin::local
