// Where the file dialogs start for the page's defaultPath.
#include <gtest/gtest.h>

#include <filesystem>

#include "shell/plugins.hpp"
#include "support/temp_dir.hpp"

namespace {

using korvalin::shell::dialog_start_path;

TEST(DialogStartPath, ABareNameGoesIntoTheDownloadFolderElseHome) {
  korvalin::testing::TempDir tmp;
  const std::string downloads = (tmp.path() / "Downloads").string();
  const std::string home = (tmp.path() / "home").string();
  std::filesystem::create_directories(downloads);
  const struct {
    std::string given, download_dir, expected;
  } cases[] = {
      {"notes.txt", downloads, downloads + "/notes.txt"},
      {".bashrc", downloads, downloads + "/.bashrc"},
      {"notes.txt", "", home + "/notes.txt"},                                 // no download folder set up
      {"notes.txt", (tmp.path() / "missing").string(), home + "/notes.txt"},  // one that does not exist
      {"/srv/out/report.pdf", downloads, "/srv/out/report.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(dialog_start_path(c.given, c.download_dir, home), c.expected) << c.given;
}

}  // namespace
