// The single-instance hand-over: message framing, the listener's limits and the check of the peer's user.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/single_instance.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace korvalin::platform;
using korvalin::testing::TempDir;
using namespace std::chrono_literals;

// Collects what a listener hands over.
struct Inbox {
  // Guards got, since the handler may run on another thread than the test.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<LaunchMessage> got;

  // The handler keeps a pointer to this inbox, so the inbox must outlive the listener it is given
  // to.
  LaunchListener::Handler handler() {
    return [this](LaunchMessage m) {
      {
        std::lock_guard lk(mu);
        got.push_back(std::move(m));
      }
      // Notified after the lock is released, so the woken waiter can take it at once.
      cv.notify_all();
    };
  }
  bool wait_for(std::size_t n, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lk(mu);
    // The condition is checked before sleeping and after each wake-up, so a message that came
    // earlier is not missed and a false wake-up does not count. On timeout the result is whether
    // enough arrived.
    return cv.wait_for(lk, timeout, [&] { return got.size() >= n; });
  }
  std::size_t size() {
    std::lock_guard lk(mu);
    return got.size();
  }
};

// Gives a connected socket the caller must close, or -1. Tests use it to write bytes of their own
// choosing, which send_launch_message would not allow.
int connect_raw(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // One byte is left over, and the zeroed address keeps it as the terminator.
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The space and the non-ASCII letter show that arguments cross unsplit and unchanged.
const LaunchMessage kLaunch{{"/usr/bin/korvalin", "--cwd", "/work/ü dir"}, "/home/me"};

TEST(LaunchMessageFraming, LengthPrefixThenJson) {
  const std::string wire = encode_launch_message(kLaunch);
  ASSERT_GE(wire.size(), 4u);
  const auto* u = reinterpret_cast<const unsigned char*>(wire.data());
  // The length is four bytes, highest first, and does not count itself: 0, 0, 1, 44 means 256 + 44
  // = 300. The bytes are read as unsigned because a signed one from 0x80 up would turn negative
  // and spoil the sum.
  const std::size_t n = (std::size_t{u[0]} << 24) | (std::size_t{u[1]} << 16) | (std::size_t{u[2]} << 8) | u[3];
  EXPECT_EQ(n, wire.size() - 4);
  auto back = decode_launch_payload(wire.substr(4));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->args, kLaunch.args);
  EXPECT_EQ(back->cwd, kLaunch.cwd);
}

TEST(LaunchMessageFraming, MalformedPayloadsAreRefused) {
  for (const char* bad : {"", "nonsense", "[]", "{}", R"({"args": "x", "cwd": ""})", R"({"args": [1], "cwd": ""})",
                          R"({"args": []})", R"({"args": [], "cwd": 5})"})
    EXPECT_FALSE(decode_launch_payload(bad).ok()) << bad;
  // Unknown fields are let through; only args and cwd are required.
  EXPECT_TRUE(decode_launch_payload(R"({"args": [], "cwd": "", "extra": 1})").ok());
}

class Listener : public ::testing::Test {
 protected:
  void SetUp() override {
    // Limits small enough for the tests to reach: a 2000-character argument breaks the first, a
    // sender that stops midway the second.
    auto l = LaunchListener::listen(dir.path() / "s.sock", ListenerLimits{1024, 300ms});
    ASSERT_TRUE(l.ok()) << l.error();
    listener = std::move(*l);
    listener->serve(inbox.handler());
  }
  std::filesystem::path socket() const { return dir.path() / "s.sock"; }

  TempDir dir;
  Inbox inbox;
  // Declared last and so destroyed first, while the inbox its handler writes to and the folder of
  // its socket still exist.
  std::unique_ptr<LaunchListener> listener;
};

TEST_F(Listener, DeliversAMessageAndAcknowledgesIt) {
  ASSERT_TRUE(send_launch_message(socket(), kLaunch).ok());
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.got[0].args, kLaunch.args);
  EXPECT_EQ(inbox.got[0].cwd, kLaunch.cwd);
}

TEST_F(Listener, OversizedMessageIsDroppedUnread) {
  LaunchMessage big{{std::string(2000, 'x')}, "/"};
  EXPECT_FALSE(send_launch_message(socket(), big, 2s).ok());
  // The good message shows that the listener survived the refusal. As it was sent second, an inbox
  // of exactly one also shows that the big one never arrived.
  ASSERT_TRUE(send_launch_message(socket(), kLaunch).ok());
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.size(), 1u);
  EXPECT_EQ(inbox.got[0].args, kLaunch.args);
}

TEST_F(Listener, StalledSenderIsCutOffAndTheNextOneServed) {
  const int stalled = connect_raw(socket());
  ASSERT_GE(stalled, 0);
  const std::string wire = encode_launch_message(kLaunch);
  ASSERT_EQ(::write(stalled, wire.data(), 6), 6);  // the header and two bytes, then nothing
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(send_launch_message(socket(), kLaunch, 5s).ok());
  // The second sender can be served only after the first is cut off, which takes about 300 ms;
  // three seconds leave room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  char c;
  // A read of 0 is the end of the stream. An acknowledgement would have given 1.
  EXPECT_EQ(::read(stalled, &c, 1), 0);  // closed without an answer
  ::close(stalled);
  EXPECT_EQ(inbox.size(), 1u);
}

// A child process that connects (optionally as another user) and reports: 0 acknowledged, 1 connected but no
// answer, 2 could not connect, 3 could not become the other user.
int launch_from_child(const std::filesystem::path& socket, const std::string& wire, uid_t as_user) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The group goes first: once the user is no longer root, changing the group is not permitted.
    // The child leaves through _exit throughout, so it runs none of the test program's exit
    // handlers and does not flush its buffered output a second time.
    if (as_user != ::geteuid() && (::setgid(as_user) != 0 || ::setuid(as_user) != 0)) ::_exit(3);
    const int fd = connect_raw(socket);
    if (fd < 0) ::_exit(2);
    if (::write(fd, wire.data(), wire.size()) != static_cast<ssize_t>(wire.size())) ::_exit(1);
    char ack = 0;
    ::_exit(::read(fd, &ack, 1) == 1 && ack == 'k' ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal has no exit code and gives -1, which matches none of the expected
  // results.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(Listener, PeerOfAnotherUserIsIgnored) {
  ASSERT_EQ(::geteuid(), 0u) << "switching to another user needs root";
  // Let the other user reach the socket, so that the peer check is what turns it away.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
  // Connecting to a Unix socket needs write permission on it and search permission on the folder.
  ASSERT_EQ(::chmod(socket().c_str(), 0666), 0);
  const std::string wire = encode_launch_message(kLaunch);
  // Must be 1 and not 2: the child did connect, and was then left without an answer. The same
  // bytes from the listener's own user are acknowledged below, so the message itself was not at
  // fault.
  EXPECT_EQ(launch_from_child(socket(), wire, 65534), 1);
  EXPECT_EQ(inbox.size(), 0u);
  EXPECT_EQ(launch_from_child(socket(), wire, ::geteuid()), 0);
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.size(), 1u);
}

TEST(InstanceRole, SecondLaunchHandsOverToTheFirst) {
  TempDir root;
  const auto dir = root.path() / "korvalin";
  Inbox inbox;
  auto first = acquire_instance(dir, {{"a"}, "/"});
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(std::holds_alternative<Primary>(*first));
  auto& primary = std::get<Primary>(*first);
  // The listener has to be serving before the second launch, which waits for an acknowledgement.
  primary.listener->serve(inbox.handler());

  auto second = acquire_instance(dir, kLaunch);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*second));
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.got[0].args, kLaunch.args);

  // Once the first has gone, the next launch is the running instance, whatever was left behind.
  primary.listener.reset();
  ::close(primary.lock_fd);
  auto third = acquire_instance(dir, kLaunch);
  ASSERT_TRUE(third.ok()) << third.error();
  EXPECT_TRUE(std::holds_alternative<Primary>(*third));
  ::close(std::get<Primary>(*third).lock_fd);
}

TEST(InstanceRole, HolderThatDoesNotListenFailsTheHandOver) {
  TempDir root;
  const auto dir = root.path() / "korvalin";
  ASSERT_TRUE(prepare_private_dir(dir).ok());
  const int lock = ::open((dir / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // A flock belongs to the opened file, not to the process, so this lock also stops
  // acquire_instance in the same process when it opens the file anew.
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  auto role = acquire_instance(dir, kLaunch, 200ms);
  ::close(lock);
  ASSERT_TRUE(role.ok()) << role.error();
  // A failed hand-over is one of the roles, not an error of the call, so ok() holds and the reason
  // is inside.
  ASSERT_TRUE(std::holds_alternative<HandOverFailed>(*role));
  EXPECT_NE(std::get<HandOverFailed>(*role).error.find("instance.sock"), std::string::npos);
}

TEST(InstanceDir, PrivateFolderRules) {
  TempDir root;
  struct stat st {};
  const auto fresh = root.path() / "fresh";
  ASSERT_TRUE(prepare_private_dir(fresh).ok());
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const auto loose = root.path() / "loose";
  ASSERT_EQ(::mkdir(loose.c_str(), 0755), 0);
  // An existing folder of one's own that is too open is tightened, not refused.
  ASSERT_TRUE(prepare_private_dir(loose).ok());
  ASSERT_EQ(::stat(loose.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const auto link = root.path() / "link";
  // The link's target is a folder that was just accepted, so it is the link itself that is
  // refused.
  std::filesystem::create_directory_symlink(fresh, link);
  EXPECT_FALSE(prepare_private_dir(link).ok());

  const auto file = root.path() / "file";
  korvalin::testing::write_file(file, "x");
  EXPECT_FALSE(prepare_private_dir(file).ok());

  const auto foreign = root.path() / "foreign";
  ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
  // The mode is already right, so only the owner can be the reason. Giving a folder away needs
  // root.
  ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  const auto refused = prepare_private_dir(foreign);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("belongs to another user"), std::string::npos);
}

TEST(InstanceDir, FollowsXdgRuntimeDir) {
  korvalin::testing::ScopedEnv env("XDG_RUNTIME_DIR", std::string("/run/user/1234"));
  EXPECT_EQ(instance_dir(), std::filesystem::path("/run/user/1234/korvalin"));
  // A null value unsets the variable. The two guards end in reverse order, so the first one
  // restores last. Without the variable the folder goes under /tmp, with the user id in its name
  // to keep users apart.
  korvalin::testing::ScopedEnv unset("XDG_RUNTIME_DIR", nullptr);
  EXPECT_EQ(instance_dir(), std::filesystem::path("/tmp/korvalin-" + std::to_string(::geteuid())));
}

}  // namespace
