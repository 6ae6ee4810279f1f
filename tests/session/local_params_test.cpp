// The LocalParams record, as local_connect reads it, and the automatic shell choice.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "local/local_params.hpp"
#include "local/shell_choice.hpp"
#include "session/session_manager.hpp"
#include "support/dispatch.hpp"
#include "support/temp_dir.hpp"

namespace korvalin {
namespace {

// Pairs a `params` value, written as raw JSON text, with the tail of the expected error; the test
// puts the fixed prefix in front.
struct Refusal {
  const char* params;
  const char* message;
};

class LocalParamsRefusal : public ::testing::TestWithParam<Refusal> {};

// Goes through the dispatcher rather than the parser, so it also shows that a refusal gives
// exactly one reply, registers no session and emits no event.
TEST_P(LocalParamsRefusal, IsRepliedBeforeAnythingStarts) {
  auto app = testing::make_app_core();
  // The text is spliced in unquoted so that a row can hold any kind of JSON: `7` becomes
  // `{"params":7}`, while a string row has to bring its own quotes.
  const auto r = testing::dispatch(app, "local_connect", std::string(R"({"params":)") + GetParam().params + "}");
  ASSERT_EQ(r.replies, 1);
  EXPECT_FALSE(r.reply.ok);
  EXPECT_EQ(r.reply.error, std::string("invalid args `params` for command `local_connect`: ") + GetParam().message);
  EXPECT_EQ(app->state.get<session::SessionManager>()->size(), 0u);
  EXPECT_TRUE(testing::recording_handle(app)->events().empty());
}

// The array form is positional: shell, cwd, cols, rows, startup. That is why `[null,null,null]`
// fails at its third element: the two texts may be null, a size may not. 4294967296 is one above
// the largest u32.
INSTANTIATE_TEST_SUITE_P(
    Table, LocalParamsRefusal,
    ::testing::Values(Refusal{R"({"cols":null})", "invalid type: null, expected u32"},
                      Refusal{R"({"cols":-1})", "invalid value: integer `-1`, expected u32"},
                      Refusal{R"({"rows":1.5})", "invalid type: floating point `1.5`, expected u32"},
                      Refusal{R"({"rows":4294967296})", "invalid value: integer `4294967296`, expected u32"},
                      Refusal{R"({"shell":5})", "invalid type: integer `5`, expected a string"},
                      Refusal{R"({"startup":["x"]})", "invalid type: sequence, expected a string"},
                      // Members are checked in ascending order of their keys.
                      Refusal{R"({"shell":5,"cols":"x"})", "invalid type: string \"x\", expected u32"},
                      Refusal{R"({"startup":true,"rows":-5})", "invalid value: integer `-5`, expected u32"},
                      Refusal{R"([null,null,80,24,null,null])", "invalid length 6, expected fewer elements in array"},
                      Refusal{R"([1])", "invalid type: integer `1`, expected a string"},
                      Refusal{R"([null,null,null])", "invalid type: null, expected u32"},
                      Refusal{R"("bash")", "invalid type: string \"bash\", expected struct LocalParams"},
                      Refusal{R"(null)", "invalid type: null, expected struct LocalParams"},
                      Refusal{R"(7)", "invalid type: integer `7`, expected struct LocalParams"}));

struct Accepted {
  const char* json;
  // An empty optional means absent or null, while "" means an empty text was sent; the two must
  // stay distinct.
  std::optional<std::string> shell, cwd;
  std::uint32_t cols, rows;
  std::optional<std::string> startup;
};

TEST(LocalParams, ReadsObjectsAndArraysWithTextsExactlyAsSent) {
  // Keys match by exact case and unknown ones are ignored, so `"COLS":"y"` leaves cols at 80
  // instead of being refused as a bad number. An array that stops early leaves the remaining
  // members at their defaults.
  const std::vector<Accepted> cases{
      {R"({})", {}, {}, 80, 24, {}},
      {R"({"Shell":"x","COLS":"y","extra":[1]})", {}, {}, 80, 24, {}},
      {R"({"shell":null,"cwd":null,"startup":null})", {}, {}, 80, 24, {}},
      {R"({"shell":"","cwd":"","startup":""})", "", "", 80, 24, ""},
      {R"({"shell":" zsh -l ","startup":"   ","cols":0,"rows":4294967295})", " zsh -l ", {}, 0, 4294967295u, "   "},
      {R"([])", {}, {}, 80, 24, {}},
      {R"(["fish"])", "fish", {}, 80, 24, {}},
      {R"(["fish","/tmp",100,30,"ls\r\n"])", "fish", "/tmp", 100, 30, "ls\r\n"},
      {R"([null,"/tmp"])", {}, "/tmp", 80, 24, {}},
  };
  for (const auto& c : cases) {
    auto p = local::local_params_from_json(Json::parse(c.json));
    // Has to be an ASSERT, because the checks below dereference `p`.
    ASSERT_TRUE(p) << c.json << ": " << p.error();
    EXPECT_EQ(p->shell, c.shell) << c.json;
    EXPECT_EQ(p->cwd, c.cwd) << c.json;
    EXPECT_EQ(p->cols, c.cols) << c.json;
    EXPECT_EQ(p->rows, c.rows) << c.json;
    EXPECT_EQ(p->startup, c.startup) << c.json;
  }
}

// The inputs of one choice and its result. An empty optional is an unset variable, which differs
// from one set to ""; `existing` lists the paths the fake lookup reports as present.
struct ShellCase {
  std::optional<std::string> requested, shell_var, path_var;
  std::set<std::string> existing;
  std::string chosen;
};

TEST(ShellChoice, FollowsTheRequestThenShellThenBashOnPathThenSh) {
  const std::set<std::string> usr_bash{"/usr/bin/bash"};
  // Each PATH element is joined with `bash`: `/opt/x:/usr/bin` reaches `/usr/bin/bash`, which
  // exists, so the answer is `bash`. An empty element gives plain `bash`, hence the sets holding
  // just that name.
  const std::vector<ShellCase> cases{
      {"fish", "/bin/zsh", "/usr/bin", usr_bash, "fish"},
      {"", "/bin/zsh", "/usr/bin", usr_bash, ""},  // used exactly as sent
      {"sh -c x", {}, {}, {}, "sh -c x"},
      {{}, "/usr/bin/zsh", "/usr/bin", usr_bash, "/usr/bin/zsh"},
      {{}, "", "/usr/bin", usr_bash, "bash"},         // an empty SHELL names nothing
      {{}, {}, "/opt/x:/usr/bin", usr_bash, "bash"},  // the bare name, not the path found
      {{}, {}, "/opt/x:/usr/local/bin", usr_bash, "sh"},
      {{}, {}, {}, usr_bash, "sh"},           // PATH unset
      {{}, {}, "", {"bash"}, "bash"},         // one empty element: the current folder
      {{}, {}, "/opt/x:", {"bash"}, "bash"},  // a trailing empty element
      {{}, {}, ":/opt/x", {"bash"}, "bash"},  // a leading one
      {{}, {}, "/opt/x", {"bash"}, "sh"},
      {{}, {}, "\"/usr/bin\"", usr_bash, "sh"},  // quotes are part of the element
      {{}, {}, " /usr/bin", usr_bash, "sh"},     // so are blanks
  };
  for (const auto& c : cases) {
    std::vector<std::string> asked;
    // Variables and lookup are passed in, so the table does not depend on the machine's own
    // shells.
    const auto chosen = local::choose_shell(c.requested, c.shell_var, c.path_var, [&](const std::string& p) {
      asked.push_back(p);
      return c.existing.count(p) != 0;
    });
    // `<unset>` keeps an unset variable apart from an empty one in the failure text.
    EXPECT_EQ(chosen, c.chosen) << "PATH=" << c.path_var.value_or("<unset>")
                                << " SHELL=" << c.shell_var.value_or("<unset>");
    // A request must be taken without any lookup, even when it is empty.
    if (c.requested) {
      EXPECT_TRUE(asked.empty());
    }
  }
}

// Uses the overload that reads the real environment and file system.
TEST(ShellChoice, AFolderNamedBashOnPathCounts) {
  testing::TempDir dir;
  std::filesystem::create_directory(dir / "bash");
  // PATH holds just the temporary folder, so an installed bash cannot be found, and a SHELL value
  // would win before PATH is searched.
  testing::ScopedEnv path("PATH", dir.path().string()), shell("SHELL", nullptr);
  EXPECT_EQ(local::choose_shell(std::nullopt), "bash");
  // With the variables unchanged, the different answer shows that the folder decided the first one
  // and that each call looks again.
  std::filesystem::remove(dir / "bash");
  EXPECT_EQ(local::choose_shell(std::nullopt), "sh");
}

}  // namespace
}  // namespace korvalin
