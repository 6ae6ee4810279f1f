#include "ssh/ssh_pump.hpp"

#include <deque>
#include <iterator>
#include <variant>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/use_awaitable.hpp>

#include "core/async_support.hpp"
#include "session/session_events.hpp"

namespace korvalin::ssh {
namespace {

using session::SessionMessage;
using namespace asio::experimental::awaitable_operators;

std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Channel to page, until the output ends. Records Eof when the server sent end-of-file.
asio::awaitable<void> carry_output(PumpState& st) {
  // Taken from the channel in batches (one turn on the connection for all that is queued), emitted one by one,
  // so a pause still stops the output after the message that crossed the mark.
  std::deque<Channel::Event> taken;
  for (;;) {
    if (st.flow->paused()) co_await st.flow->async_wait_open(asio::use_awaitable);
    if (taken.empty()) {
      auto events = co_await st.channel->next_events();
      taken.assign(std::make_move_iterator(events.begin()), std::make_move_iterator(events.end()));
    }
    auto ev = std::move(taken.front());
    taken.pop_front();
    switch (ev.kind) {
      case Channel::EventKind::Data:
      case Channel::EventKind::ExtendedData:  // the server's standard error shows like any output
        st.flow->emitted(as_bytes(ev.bytes));
        session::emit_data(*st.app, st.session_id, as_bytes(ev.bytes));
        break;
      case Channel::EventKind::Eof: st.link->end(session::EndReason::Eof); co_return;
      case Channel::EventKind::Close:
      case Channel::EventKind::Gone: co_return;
    }
  }
}

// Items taken from the queue but not yet applied, in queue order.
struct Inbox {
  session::SessionReceiver& queue;
  std::deque<SessionMessage> items;

  // Moves what is queued now into `items`; true when a Close came or the queue ended.
  bool take_ready() {
    while (auto m = queue.try_receive()) {
      if (std::holds_alternative<SessionMessage::Close>(m->value)) return true;
      items.push_back(std::move(*m));
    }
    return queue.ended();
  }
};

// Returns once a Close arrives or the queue ends, collecting every other item meanwhile.
asio::awaitable<void> watch_for_close(Inbox& inbox) {
  for (;;) {
    if (inbox.take_ready()) co_return;
    co_await inbox.queue.async_wait_ready(asio::use_awaitable);
  }
}

// Queue to channel, one item at a time in order, until Close or the end of the queue.
asio::awaitable<void> apply_input(PumpState& st, session::SessionReceiver& queue) {
  Inbox inbox{queue, {}};
  for (;;) {
    if (inbox.items.empty()) {
      if (inbox.take_ready()) break;
      if (inbox.items.empty()) {
        co_await queue.async_wait_ready(asio::use_awaitable);
        continue;
      }
    }
    auto item = std::move(inbox.items.front());
    inbox.items.pop_front();
    if (auto* data = std::get_if<SessionMessage::Data>(&item.value)) {
      // A keystroke goes out at once when the window has room (the pump runs on the channel's executor).
      const std::string_view bytes(reinterpret_cast<const char*>(data->bytes.data()), data->bytes.size());
      const std::size_t sent = st.channel->write_now(bytes);
      if (sent == bytes.size()) continue;
      // A write may wait long for the server's window; a Close queued meanwhile must not wait behind it.
      auto write = st.channel->write(std::string(bytes.substr(sent)));
      const auto first = co_await (std::move(write) || watch_for_close(inbox));
      if (first.index() == 1) break;
    } else if (auto* size = std::get_if<SessionMessage::Resize>(&item.value)) {
      (void)co_await st.channel->change_pty_size(size->cols, size->rows);
    }
  }
  // Recorded before the channel closes, so the server's answer to the close cannot become the reason.
  st.link->end(session::EndReason::Disconnected);
  (void)co_await st.channel->close();
}

}  // namespace

asio::awaitable<void> ssh_pump_task(PumpState st, session::SessionReceiver queue) {
  try {
    co_await (carry_output(st) || apply_input(st, queue));
  } catch (...) {
    // The runtime is going away; the session ends as Closed unless a reason is recorded.
  }
  for (const auto& listener : st.listeners) listener.abort();
  st.link->leave(session::EndReason::Closed);
  // Leaving drops the queue's receiving end, the channel, and the references to the connection and jump hosts.
}

}  // namespace korvalin::ssh
