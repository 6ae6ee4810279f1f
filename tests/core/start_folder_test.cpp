/*
 * Follows a command line on its way to an opened folder: find_cwd_arg picks the raw value,
 * normalize_cwd_arg cleans it, and handle_second_instance emits the result as an event and asks
 * for focus.
 */
#include <gtest/gtest.h>

#include "desktop/start_folder.hpp"
#include "support/recording_app_handle.hpp"

namespace korvalin::desktop {
namespace {

// No value and an empty value differ: nullopt means there is no folder to open, "" means an empty
// one was given.
struct FindCase {
  std::vector<std::string> args;
  std::optional<std::string> expected;
};

// The first match wins, and the search begins at element 0, the program's own place. Whatever
// follows a bare --cwd is taken as it is, even "--cwd=x".
TEST(FindCwdArg, Table) {
  const FindCase cases[] = {
      {{"prog", "--cwd", "D:\\work"}, "D:\\work"},
      {{"prog", "--cwd=D:\\work"}, "D:\\work"},
      {{"prog", "--cwd"}, std::nullopt},
      {{"prog", "--cwd="}, ""},
      {{"prog", "--cwd", "--cwd=x"}, "--cwd=x"},
      {{"prog", "--cwd", ""}, ""},
      {{"prog", "--cwd=a", "--cwd", "b"}, "a"},
      {{"prog", "--cwd", "A", "--cwd", "B"}, "A"},
      {{"prog", "--CWD", "x"}, std::nullopt},
      {{"prog", "-cwd", "x"}, std::nullopt},
      {{"prog", "--cwdx", "y"}, std::nullopt},
      {{"prog", "--cwd ", "y"}, std::nullopt},
      {{"prog", "--cwdD:\\work"}, std::nullopt},
      {{"--cwd=/from/program/path", "--cwd", "later"}, "/from/program/path"},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += "[" + a + "]";
    EXPECT_EQ(find_cwd_arg(c.args), c.expected) << joined;
  }
}

// One trailing `\.` is removed, so `foo\.\.` keeps one. If only one ASCII character and a colon
// remain, a backslash is put back: `C:\.` becomes `C:` and then `C:\`. The two-byte é gets none. A
// trailing quote turns into a backslash.
TEST(NormalizeCwdArg, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"  C:\\Users\\me\\.  ", "C:\\Users\\me"},
      {"C:\\.", "C:\\"},
      {"C:\\\\.", "C:\\"},
      {"\\\\server\\share\\.", "\\\\server\\share"},
      {"foo\\.\\.", "foo\\."},
      {"\\.", ""},
      {"1:\\.", "1:\\"},
      {"\xC3\xA9:\\.", "\xC3\xA9:"},
      {" \t\n\r ", ""},
      {"C:\"", "C:\\"},
      {"\"", "\\"},
      {"D:\\my dir\"", "D:\\my dir\\"},
      {"/home/me/with  inner space/", "/home/me/with  inner space/"},
      {"\xE3\x80\x80/srv\xC2\xA0\xC2\x85", "/srv"},  // U+3000, U+00A0, U+0085
      {"\xE2\x80\x8B/x", "\xE2\x80\x8B/x"},          // U+200B is not White_Space
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_cwd_arg(in), out) << "[" << in << "]";
}

// Three calls give two events but three focus requests: a --cwd without a value emits nothing and
// still focuses.
TEST(HandleSecondInstance, EmitsTheCleanedFolderThenFocuses) {
  RecordingAppHandle app;
  handle_second_instance(app, {"prog", "--cwd", " /srv/x\\. "}, "/ignored");
  handle_second_instance(app, {"prog", "--cwd"}, "/ignored");
  handle_second_instance(app, {"prog", "--cwd="}, "/ignored");
  const auto events = app.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "open-cwd");
  EXPECT_EQ(events[0].payload, R"("/srv/x")");
  EXPECT_EQ(events[1].payload, R"("")");
  EXPECT_EQ(app.focus_requests(), 3);
}

}  // namespace
}  // namespace korvalin::desktop
