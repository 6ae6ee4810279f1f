// The remote clear against a scripted server, for listings OpenSSH never gives (entries without permissions) and
// for what is sent: the listing path, no "." / ".." / folders, one REMOVE at a time.
#include <string>
#include <vector>

#include "sftp/remote.hpp"
#include "support/await_result.hpp"
#include "support/scripted_sftp.hpp"
#include "support/sftp_wire.hpp"

#include <gtest/gtest.h>

namespace korvalin::testing {
namespace {

// Serves one clear: a listing, then REMOVE answers (OK, except for names starting with "refused"). Records the
// OPENDIR path and every REMOVE path; a REMOVE sent before the previous one was answered is recorded as "pipelined".
void serve(ScriptedSftp& s, std::vector<std::string>& seen) {
  s.hello();
  const SftpRequest open = s.next();
  seen.push_back("OPENDIR " + open.first());
  if (open.first() != "/h/.korvalin/pastes") {
    s.send(status(open.id, 2, "No such file"));
    return;
  }
  s.send(handle_answer(open.id, "H"));
  const SftpRequest batch = s.next();
  s.send(packet(104, u32(batch.id) + u32(4) + name_entry(".", 0x41ED) + name_entry("..", 0x41ED) +
                         name_entry("sub", 0x41ED) + name_entry("a.png", 0x81A4)));
  const SftpRequest more = s.next();
  s.send(packet(104, u32(more.id) + u32(3) + name_entry("bare", std::nullopt) + name_entry("link", 0xA1FF) +
                         name_entry("refused.png", 0x81A4)));
  s.send(status(s.next().id, 1, "End of file"));
  const SftpRequest close = s.next();
  seen.emplace_back(close.type == 4 ? "CLOSE" : "?");
  s.send(status(close.id, 0));
  for (;;) {
    const SftpRequest r = s.next();
    if (r.type == 0) return;
    seen.push_back((r.type == 13 ? "REMOVE " : "?") + r.first());
    if (s.waiting(50)) seen.emplace_back("pipelined");
    const bool refused = r.first().rfind("/h/.korvalin/pastes/refused", 0) == 0;
    s.send(refused ? status(r.id, 3, "denied") : status(r.id, 0));
  }
}

std::uint32_t clear(const std::string& home, const std::string& folder, std::vector<std::string>& seen) {
  ScriptedSftp server([&](ScriptedSftp& s) { serve(s, seen); });
  auto work = [&]() -> asio::awaitable<std::uint32_t> {
    auto session = co_await sftp::SftpSession::start(server.client());
    if (!session) co_return 999;
    co_return co_await sftp::clear_listed_entries(**session, home, folder);
  };
  return await_result(work());
}

TEST(ClearListedEntries, RemovesAllButFoldersOneAtATime) {
  for (const auto& [home, folder] :
       std::vector<std::pair<std::string, std::string>>{{"/h", ".korvalin/pastes"}, {"/h//", "/.korvalin/pastes/"}}) {
    std::vector<std::string> seen;
    EXPECT_EQ(clear(home, folder, seen), 3u) << home;
    EXPECT_EQ(seen,
              (std::vector<std::string>{"OPENDIR /h/.korvalin/pastes", "CLOSE", "REMOVE /h/.korvalin/pastes/a.png",
                                        "REMOVE /h/.korvalin/pastes/bare", "REMOVE /h/.korvalin/pastes/link",
                                        "REMOVE /h/.korvalin/pastes/refused.png"}));
  }
}

TEST(ClearListedEntries, AFailedListingCountsNothing) {
  for (const std::string home : {"/", "/elsewhere"}) {
    std::vector<std::string> seen;
    EXPECT_EQ(clear(home, ".korvalin/pastes", seen), 0u);
    EXPECT_EQ(seen, std::vector<std::string>{"OPENDIR " + (home == "/" ? std::string() : home) + "/.korvalin/pastes"});
  }
}

}  // namespace
}  // namespace korvalin::testing
