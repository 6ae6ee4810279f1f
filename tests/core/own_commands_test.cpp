/*
 * Runs the start-folder and text-saving commands end to end and checks how program arguments are
 * converted. store_start_folder takes no app core: it fills a slot that take_initial_cwd empties,
 * so a store must come before the take that expects it. The cases that fill the slot also drain
 * it, which lets the next one start from an empty slot.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/own_commands.hpp"
#include "app/start.hpp"
#include "support/dispatch.hpp"
#include "support/temp_dir.hpp"

namespace korvalin {
namespace {

using testing::dispatch;
using testing::make_app_core;

// The stored value is cleaned on the way: the outer spaces go, then the trailing `\.`, which
// leaves /home/me/work. The second take finds the slot empty and answers null.
TEST(TakeInitialCwd, DeliversTheStartFolderOnce) {
  auto app = make_app_core();
  store_start_folder(argument_list_of({"/usr/bin/korvalin", "--cwd", "  /home/me/work\\. "}));
  auto first = dispatch(app, "take_initial_cwd", "{}");
  ASSERT_TRUE(first.reply.ok);
  EXPECT_EQ(first.reply.json, R"("/home/me/work")");
  auto second = dispatch(app, "take_initial_cwd", "{}");
  EXPECT_EQ(second.reply.json, "null");
}

TEST(TakeInitialCwd, AnEmptyFolderIsAnEmptyStringNotNull) {
  auto app = make_app_core();
  store_start_folder(argument_list_of({"korvalin", "--cwd="}));
  EXPECT_EQ(dispatch(app, "take_initial_cwd", "{}").reply.json, R"("")");
  EXPECT_EQ(dispatch(app, "take_initial_cwd", "{}").reply.json, "null");
  store_start_folder(argument_list_of({"korvalin", "--cwd"}));  // no value: the slot is not touched
  EXPECT_EQ(dispatch(app, "take_initial_cwd", "{}").reply.json, "null");
}

// Each bad byte gets its own U+FFFD, so 0xFF 0xFE becomes two of them. The literals are split
// before "dir" because d is a hex digit and would join the escape.
TEST(StartFolder, InvalidUtf8ArgumentsAreConvertedNotFatal) {
  char prog[] = "korvalin";
  char opt[] = "--cwd";
  char bad[] =
      "/tmp/\xff\xfe"
      "dir";
  char* argv[] = {prog, opt, bad, nullptr};
  const auto args = argument_list(3, argv);
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(args[2],
            "/tmp/\xEF\xBF\xBD\xEF\xBF\xBD"
            "dir");
}

class SaveTextFile : public ::testing::Test {
 protected:
  testing::TempDir dir;
  std::shared_ptr<AppCore> app = make_app_core();

  Reply save(const std::filesystem::path& p, const std::string& contents) {
    Json payload = {{"path", p.string()}, {"contents", contents}};
    return dispatch(app, "save_text_file", payload.dump()).reply;
  }
};

// The new text is shorter than the old, so any tail left over would show. The line feed must stay
// a single byte, and empty contents must cut the file to 0 bytes.
TEST_F(SaveTextFile, WritesExactlyTheTextOverALongerFile) {
  const auto p = dir / "notes.txt";
  testing::write_file(p, "a much longer old content\r\n");
  auto r = save(p, "new\nline \xEC\x95\x88");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.json, "null");
  EXPECT_EQ(testing::read_file(p), "new\nline \xEC\x95\x88");
  ASSERT_TRUE(save(p, "").ok);
  EXPECT_EQ(std::filesystem::file_size(p), 0u);
}

// The numbers and wording are those of Linux. A missing parent folder is an error and is not
// created, which the last check confirms.
TEST_F(SaveTextFile, ReportsTheSystemErrorWithThePathAsGiven) {
  struct Case {
    std::filesystem::path path;
    std::string cause;
  };
  std::filesystem::create_directory(dir / "folder");
  const Case cases[] = {
      {dir / "missing" / "x.txt", "No such file or directory (os error 2)"},
      {dir / "folder", "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    auto r = save(c.path, "x");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "write " + c.path.string() + ": " + c.cause);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

}  // namespace
}  // namespace korvalin
