// The known_hosts file beside servers.toml, in a fresh configuration folder per test.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "config/commands.hpp"
#include "config/known_hosts.hpp"
#include "support/dispatch.hpp"
#include "support/temp_dir.hpp"

namespace korvalin {
namespace {

using config::check_known_host;
using config::HostKeyStatus;
using config::save_known_host;
using testing::read_file;
using testing::write_file;

constexpr auto Match = HostKeyStatus::Match;
constexpr auto Unknown = HostKeyStatus::Unknown;
constexpr auto Changed = HostKeyStatus::Changed;

const std::string kEd = "SHA256:edEDedEDedEDedEDedEDedEDedEDedEDedEDedEDedE";
const std::string kOther = "SHA256:otherOTHERotherOTHERotherOTHERotherOTHERo";
const std::string kEcdsa = "SHA256:ecdsaECDSAecdsaECDSAecdsaECDSAecdsaECDSAe";

class KnownHosts : public ::testing::Test {
 protected:
  // Members are built in the order they are declared: the variable and the file path both need the
  // folder to exist first, and the variable must be set before SetUp asks for the path.
  testing::TempDir dir;
  testing::ScopedEnv config_home{"XDG_CONFIG_HOME", dir.path().string()};
  std::filesystem::path file = dir / "Korvalin/known_hosts";

  void SetUp() override {
    ASSERT_EQ(config::known_hosts_path(), file.string()) << "known_hosts lies beside servers.toml";
  }
  void given(const std::string& content) { write_file(file, content); }
  std::string content() { return read_file(file); }
  // Goes through the command dispatcher, so the tests see the reply's JSON and error text. Each
  // call builds a fresh app core, which leaves the file as the state that carries over between
  // calls.
  Reply forget(const std::string& host, int port) {
    auto app = testing::make_app_core();
    return testing::dispatch(app, "forget_host_key", Json{{"host", host}, {"port", port}}.dump()).reply;
  }
};

TEST_F(KnownHosts, LearnsMatchesAndRefusesAChangedKey) {
  EXPECT_EQ(check_known_host("host", 22, "ssh-ed25519", kEd), Unknown);
  EXPECT_FALSE(std::filesystem::exists(file)) << "checking writes nothing";
  save_known_host("host", 22, "ssh-ed25519", kEd);
  EXPECT_EQ(content(), "host:22:ssh-ed25519 " + kEd + "\n");

  EXPECT_EQ(check_known_host("host", 22, "ssh-ed25519", kEd), Match);
  EXPECT_EQ(check_known_host("host", 22, "ssh-ed25519", kOther), Changed);
  // The key type is part of an entry's name, so a host known by its ed25519 key is Unknown, not
  // Changed, when it shows an ECDSA key for the first time.
  EXPECT_EQ(check_known_host("host", 22, "ecdsa-sha2-nistp256", kEcdsa), Unknown);
  EXPECT_EQ(content(), "host:22:ssh-ed25519 " + kEd + "\n") << "no answer changes the file";

  save_known_host("host", 22, "ecdsa-sha2-nistp256", kEcdsa);
  EXPECT_EQ(content(), "host:22:ssh-ed25519 " + kEd + "\nhost:22:ecdsa-sha2-nistp256 " + kEcdsa + "\n");
  EXPECT_EQ(check_known_host("host", 22, "ecdsa-sha2-nistp256", kEcdsa), Match);
  EXPECT_EQ(check_known_host("host", 22, "ssh-ed25519", kEd), Match);
}

// Every row asks for the same type and fingerprint, kEd. Rows that expect Unknown mostly hold
// kOther, so a line wrongly taken as an entry would show as Changed instead of passing unnoticed.
TEST_F(KnownHosts, CheckReadsTheLinesAsTheFormatSays) {
  struct Case {
    const char* what;
    std::string file;
    std::string host;
    int port;
    HostKeyStatus expected;
  };
  const Case cases[] = {
      {"trailing blank", "host:22:ssh-ed25519 " + kEd + " \n", "host", 22, Match},
      {"trailing tab", "host:22:ssh-ed25519 " + kEd + "\t\n", "host", 22, Match},
      {"two blanks", "host:22:ssh-ed25519  " + kEd + "\n", "host", 22, Match},
      {"CR LF line ends", "a:1:ssh-ed25519 x\r\nhost:22:ssh-ed25519 " + kEd + "\r\n", "host", 22, Match},
      {"no final line end", "host:22:ssh-ed25519 " + kEd, "host", 22, Match},
      {"a last CR without LF is white space", "host:22:ssh-ed25519 " + kEd + "\r", "host", 22, Match},
      {"a CR elsewhere stays in the line", "host:22:ssh-ed25519\r " + kOther + "\n", "host", 22, Unknown},
      {"blank before the name", " host:22:ssh-ed25519 " + kEd + "\n", "host", 22, Unknown},
      {"first full entry decides", "host:22:ssh-ed25519 " + kOther + "\nhost:22:ssh-ed25519 " + kEd + "\n", "host", 22,
       Changed},
      {"first full entry decides (match)", "host:22:ssh-ed25519 " + kEd + "\nhost:22:ssh-ed25519 " + kOther + "\n",
       "host", 22, Match},
      {"full entry beats an earlier legacy line", "host:22 " + kOther + "\nhost:22:ssh-ed25519 " + kEd + "\n", "host",
       22, Match},
      {"legacy line with another key", "host:22 " + kOther + "\n", "host", 22, Changed},
      {"later legacy line decides", "host:22 " + kEd + "\nhost:22 " + kOther + "\n", "host", 22, Changed},
      {"host case", "Host:22:ssh-ed25519 " + kOther + "\n", "host", 22, Unknown},
      {"other port", "host:2222:ssh-ed25519 " + kOther + "\nhost:2222 " + kOther + "\n", "host", 22, Unknown},
      {"other key type", "host:22:ssh-rsa " + kOther + "\n", "host", 22, Unknown},
      {"port with a leading zero", "host:022:ssh-ed25519 " + kOther + "\n", "host", 22, Unknown},
      {"no blank, empty line, comment", "host:22:ssh-ed25519\n\n# host:22:ssh-ed25519 " + kOther + "\n", "host", 22,
       Unknown},
      {"a line that is not UTF-8 matches nothing", "host:22:ssh-ed25519 " + kOther + "\xff\n", "host", 22, Unknown},
      {"fingerprints compare exactly", "host:22:ssh-ed25519 " + kEd.substr(0, 20) + "\n", "host", 22, Changed},
  };
  for (const auto& c : cases) {
    given(c.file);
    EXPECT_EQ(check_known_host(c.host, static_cast<std::uint16_t>(c.port), "ssh-ed25519", kEd), c.expected) << c.what;
  }
}

TEST_F(KnownHosts, AMatchingLegacyLineIsUpgradedToTheFullForm) {
  // Both legacy lines for host:22 go and one full entry with the asked key type is appended at the
  // end. The same fingerprint under port 2222 stays, and "last line" gains the line end it lacked,
  // so the new entry does not run into it.
  given("first 1\nhost:22 " + kEd + "\nhost:2222 " + kEd + "\nhost:22 " + kEd + "\nlast line");
  EXPECT_EQ(check_known_host("host", 22, "ecdsa-sha2-nistp256", kEd), Match) << "a legacy line has no key type";
  EXPECT_EQ(content(), "first 1\nhost:2222 " + kEd + "\nlast line\nhost:22:ecdsa-sha2-nistp256 " + kEd + "\n");
  EXPECT_EQ(check_known_host("host", 22, "ssh-ed25519", kEd), Unknown) << "the upgrade names one key type";

  // A legacy line with another fingerprint must not be upgraded: that would record the changed
  // key, or lose the evidence of the old one, before anyone accepted it.
  const std::string mismatch = "host:22 " + kOther + "\n";
  given(mismatch);
  EXPECT_EQ(check_known_host("host", 22, "ssh-ed25519", kEd), Changed);
  EXPECT_EQ(content(), mismatch);
}

TEST_F(KnownHosts, SaveReplacesOnlyTheEntryOfThatHostPortAndType) {
  // Two lines are to go: the full entry with kOther, along with its CR, and the legacy line
  // "host:22 legacy". The others differ in type, port, case or host, have no blank after the name,
  // or are not UTF-8; that last kind stays byte for byte even though its name matches.
  given("# comment\n\nhost:22:ssh-ed25519 " + kOther +
        "\r\nhost:22\nhost:22:ssh-rsa R\nhost:2222:ssh-ed25519 X\n"
        "host:22 legacy\nHost:22:ssh-ed25519 Y\nnoblank\nhost:22:ssh-ed25519 bytes\xfe\xff\nother:22:ssh-ed25519 Z");
  save_known_host("host", 22, "ssh-ed25519", kEd);
  EXPECT_EQ(content(),
            "# comment\n\nhost:22\nhost:22:ssh-rsa R\nhost:2222:ssh-ed25519 X\nHost:22:ssh-ed25519 Y\n"
            "noblank\nhost:22:ssh-ed25519 bytes\xfe\xff\nother:22:ssh-ed25519 Z\nhost:22:ssh-ed25519 " +
                kEd + "\n");
}

TEST_F(KnownHosts, ForgetRemovesEveryKeyOfTheHostAndPort) {
  // The legacy line and both readable typed entries of h:22 are to go. "h:220" guards against
  // matching a mere prefix of the port, and "H" against ignoring case.
  given("h:22 " + kEd + "\r\nh:22:ssh-ed25519 " + kEd +
        "\r\nh:22:ssh-rsa R\r\nh:2222:ssh-ed25519 X\r\nh:22\r\n"
        "h:220:ssh-ed25519 Y\r\nH:22:ssh-ed25519 Z\r\nother:22:ssh-rsa W\r\nh:22:ssh-rsa bytes\xff\r\n\r\n");
  auto r = forget("h", 22);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.json, "null");
  // The rewrite joins the kept lines with LF and adds none at the end. The input closes with an
  // empty line, so here one LF remains; the next rewrite finds no empty line there and ends at the
  // last byte of text.
  EXPECT_EQ(content(),
            "h:2222:ssh-ed25519 X\nh:22\nh:220:ssh-ed25519 Y\nH:22:ssh-ed25519 Z\nother:22:ssh-rsa W\n"
            "h:22:ssh-rsa bytes\xff\n");
  // Asking with a different fingerprint tells a forgotten host from a kept one: a remaining
  // ed25519 or legacy entry would answer Changed.
  EXPECT_EQ(check_known_host("h", 22, "ssh-ed25519", kOther), Unknown);
  EXPECT_EQ(check_known_host("h", 2222, "ssh-ed25519", "X"), Match);

  ASSERT_TRUE(forget("nobody", 22).ok);
  EXPECT_EQ(content(),
            "h:2222:ssh-ed25519 X\nh:22\nh:220:ssh-ed25519 Y\nH:22:ssh-ed25519 Z\nother:22:ssh-rsa W\n"
            "h:22:ssh-rsa bytes\xff")
      << "a rewrite without a match still drops the final line end";
  // The file now ends without a line end, so this save must start a new line first; otherwise the
  // entry would be glued to the previous line and not match.
  save_known_host("h", 22, "ssh-ed25519", kEd);
  EXPECT_EQ(check_known_host("h", 22, "ssh-ed25519", kEd), Match) << "the next connection learns the key again";
}

TEST_F(KnownHosts, ForgetWithoutAFileCreatesAnEmptyOne) {
  ASSERT_TRUE(forget("h", 22).ok);
  ASSERT_TRUE(std::filesystem::is_regular_file(file));
  EXPECT_EQ(content(), "");
  // Removing the last entry leaves an empty file behind, not a missing one.
  given("h:22:ssh-ed25519 " + kEd + "\n");
  ASSERT_TRUE(forget("h", 22).ok);
  EXPECT_EQ(content(), "");
}

TEST_F(KnownHosts, AFolderInPlaceOfTheFileIsLeftAsItIs) {
  std::filesystem::create_directories(file);
  write_file(file / "inside", "keep me");
  // A file that cannot be read counts as one without entries, so the answer is Unknown and not a
  // failure.
  EXPECT_EQ(check_known_host("h", 22, "ssh-ed25519", kEd), Unknown);
  save_known_host("h", 22, "ssh-ed25519", kEd);
  auto r = forget("h", 22);
  ASSERT_FALSE(r.ok);
  // Error 21 is EISDIR on Linux. The whole text is compared because it is what the command's
  // caller receives.
  EXPECT_EQ(r.error, "write known_hosts: Is a directory (os error 21)");
  ASSERT_TRUE(std::filesystem::is_directory(file));
  EXPECT_EQ(read_file(file / "inside"), "keep me");
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));
}

TEST_F(KnownHosts, AFailedWriteLeavesTheFileAsItWas) {
  const std::string before = "h:22:ssh-rsa R\n";
  given(before);
  // A non-empty folder where the temporary file would go makes every write fail.
  std::filesystem::create_directories(file.string() + ".tmp/x");
  // The failed save gives the test no error to check, so the unchanged content is the evidence;
  // forget below reports the same failure in its reply.
  save_known_host("h", 22, "ssh-ed25519", kEd);
  EXPECT_EQ(content(), before);
  auto r = forget("h", 22);
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error, "write known_hosts: Is a directory (os error 21)");
  EXPECT_EQ(content(), before);
}

TEST_F(KnownHosts, ConcurrentSavesLoseNothing) {
  std::vector<std::thread> threads;
  // Each save rewrites the whole file, so two threads that started from the same content would
  // drop one another's entry unless saves take turns. Distinct hosts make each loss visible, and i
  // is captured by value because the loop goes on while the threads run.
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([i] { save_known_host("host" + std::to_string(i), 22, "ssh-ed25519", kEd); });
  for (auto& t : threads) t.join();
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(check_known_host("host" + std::to_string(i), 22, "ssh-ed25519", kEd), Match) << i;
}

TEST_F(KnownHosts, AReaderNeverSeesAPartOfTheFile) {
  // A large file makes every rewrite long, so a reader would catch a half-written one.
  std::string big;
  for (int i = 0; i < 3000; ++i) big += "filler" + std::to_string(i) + ":22:ssh-ed25519 " + kOther + "\n";
  // The target comes after all 3000 filler lines, so a file cut short anywhere before its end
  // lacks it.
  given(big + "target:22:ssh-ed25519 " + kEd + "\n");

  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 150; ++i) {
      // Five names in rotation keep the file from growing while still replacing entries. Whenever
      // i is a multiple of 10, i % 5 is 0, so the forget removes the entry just saved and both
      // kinds of rewrite are exercised.
      save_known_host("learned" + std::to_string(i % 5), 22, "ssh-ed25519", kEd);
      if (i % 10 == 0) (void)forget("learned0", 22);
    }
    done = true;
  });
  int reads = 0, misses = 0, partial = 0;
  // The second condition guarantees one pass even if the writer finishes before this loop starts;
  // otherwise zero misses would prove nothing.
  while (!done || reads == 0) {
    ++reads;
    if (check_known_host("target", 22, "ssh-ed25519", kEd) != Match) ++misses;
    const std::string raw = content();
    // The filler must still stand complete at the very start, which rfind with position 0 tests
    // without searching further. The target may be anywhere, since learned entries come and go
    // around it.
    if (raw.find("target:22:ssh-ed25519 " + kEd) == std::string::npos || raw.rfind(big, 0) != 0) ++partial;
  }
  writer.join();
  EXPECT_EQ(misses, 0) << "of " << reads << " checks";
  EXPECT_EQ(partial, 0) << "of " << reads << " reads";
}

}  // namespace
}  // namespace korvalin
