// The embedded asset table against the folder it was built from, Vite's manifest and the content types.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "shell/asset_table.hpp"

namespace korvalin::shell {
// Declared here by hand; its table is checked below against the folder KORVALIN_FIXTURE_DIST, as
// the real one is against KORVALIN_UI_DIST.
const AssetSource& fixture_ui_assets();
}

namespace {

namespace fs = std::filesystem;
using korvalin::shell::AssetSource;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, not an error.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The same walk as the embedding tool's, written again on purpose: the test must not trust the code it checks.
// jscpd:ignore-start
std::set<std::string> files_of(const fs::path& root) {
  std::set<std::string> keys;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    // The build's metadata folder is skipped with all it holds, at whatever depth it lies. Without
    // disable_recursion_pending the iterator would still descend into it and list the manifest.
    if (it->is_directory() && it->path().filename() == ".vite") {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    // Appended, not `"/" + …`: GCC 12 warns falsely (-Wrestrict) on that at -O3.
    keys.insert(std::string("/").append(fs::relative(it->path(), root).generic_string()));
  }
  return keys;
}
// jscpd:ignore-end

std::set<std::string> table_keys(const AssetSource& source) {
  std::set<std::string> keys;
  for (const auto& e : source.entries) keys.insert(std::string(e.key));
  return keys;
}

// Every "/assets/…" address named in a document or stylesheet.
std::set<std::string> referenced(const std::string& text) {
  std::set<std::string> refs;
  // An address ends at a quote, a closing parenthesis, white space, "?" or "#", so
  // url(/assets/a.woff2?v#x) yields /assets/a.woff2, the form in which the table holds its keys.
  static const std::regex re(R"((/assets/[^"')\s?#]+))");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
    refs.insert((*it)[1]);
  return refs;
}

// The files that Vite's manifest lists: every chunk's file, stylesheets and assets.
std::set<std::string> manifest_keys(const fs::path& root) {
  std::set<std::string> keys;
  // The manifest names files relative to the build folder, while table keys start with a slash:
  // "assets/a.js" becomes "/assets/a.js".
  const auto add = [&keys](const std::string& file) { keys.insert(std::string("/").append(file)); };
  // A missing manifest is read as empty text, on which parse throws, so the calling test fails
  // instead of comparing with an empty list.
  const auto manifest = nlohmann::json::parse(slurp(root / ".vite" / "manifest.json"));
  for (const auto& [name, chunk] : manifest.items()) {
    add(chunk.at("file").get<std::string>());
    // Both lists are optional in a chunk, whereas "file" is required: at() throws when it is
    // absent.
    for (const char* list : {"css", "assets"})
      if (chunk.contains(list))
        for (const auto& f : chunk[list]) add(f.get<std::string>());
  }
  return keys;
}

// Checks the table from three sides: the same names as the folder, keys in ascending order, and
// for each name the bytes that lookup returns against those on disk.
void expect_table_matches_folder(const AssetSource& source, const fs::path& root) {
  EXPECT_EQ(table_keys(source), files_of(root));
  EXPECT_TRUE(std::is_sorted(source.entries.begin(), source.entries.end(),
                             [](const auto& a, const auto& b) { return a.key < b.key; }));
  for (const auto& key : files_of(root)) {
    SCOPED_TRACE(key);
    const auto bytes = source.lookup(key);
    ASSERT_TRUE(bytes.has_value());
    // The leading slash has to go: joining a path with an absolute one discards the left side, so
    // root / "/index.html" would name a file in the system's root folder.
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), slurp(root / key.substr(1)));
  }
}

// Collects addresses from the entry document and from every stylesheet in the table, since fonts
// and images may be named only there. Scripts are not searched.
void expect_references_present(const AssetSource& source) {
  const auto keys = table_keys(source);
  const auto index = source.lookup("/index.html");
  ASSERT_TRUE(index.has_value());
  std::set<std::string> refs = referenced(std::string(index->begin(), index->end()));
  for (const auto& key : keys) {
    if (key.size() > 4 && key.substr(key.size() - 4) == ".css") {
      const auto css = source.lookup(key);
      ASSERT_TRUE(css.has_value());
      const auto more = referenced(std::string(css->begin(), css->end()));
      refs.insert(more.begin(), more.end());
    }
  }
  // Guards the loop below, which would pass without checking anything if the pattern found no
  // address at all.
  EXPECT_FALSE(refs.empty());
  for (const auto& r : refs) EXPECT_TRUE(keys.count(r)) << r << " is referenced but not embedded";
}

TEST(EmbeddedAssets, TableHoldsExactlyTheBuiltFiles) {
  expect_table_matches_folder(korvalin::shell::embedded_ui_assets(), KORVALIN_UI_DIST);
}

TEST(EmbeddedAssets, EveryReferencedFileIsEmbedded) {
  expect_references_present(korvalin::shell::embedded_ui_assets());
}

TEST(EmbeddedAssets, EntryDocumentIsDarkFromTheStart) {
  const auto index = korvalin::shell::embedded_ui_assets().lookup("/index.html");
  ASSERT_TRUE(index.has_value());
  const std::string html(index->begin(), index->end());
  // Matched as literal text, so another attribute order or spacing fails too. The colour sits on
  // the html element itself and thus applies before any stylesheet has loaded.
  EXPECT_NE(html.find("<html lang=\"en\" style=\"background: #0d1117\">"), std::string::npos);
  EXPECT_NE(html.find("<div id=\"root\"></div>"), std::string::npos);
}

TEST(EmbeddedAssets, BuiltUiMatchesItsManifest) {
  const std::string page = KORVALIN_UI_PAGE;
  if (page != "ui") {
    // The placeholder page has no manifest; the generator's manifest path is covered by the fixture below.
    EXPECT_EQ(page, "placeholder");
    return;
  }
  const auto keys = table_keys(korvalin::shell::embedded_ui_assets());
  for (const auto& k : manifest_keys(KORVALIN_UI_DIST)) EXPECT_TRUE(keys.count(k)) << k;
  // The two pinned font packages, weights 400 and 700, as Vite emits them.
  static const std::regex font(
      R"(/assets/(jetbrains-mono|fira-code)-[a-z0-9-]+-(400|700)-normal-[A-Za-z0-9_-]+\.woff2?)");
  std::size_t fonts = 0;
  // The whole key must match, as "/assets/fira-code-latin-400-normal-x.woff2" does. A .woff and a
  // .woff2 of the same font count as two files.
  for (const auto& k : keys) fonts += std::regex_match(k, font) ? 1 : 0;
  EXPECT_EQ(fonts, 44u);
}

TEST(FixtureAssets, ManifestFilesAreEmbeddedAndManifestIsNot) {
  const AssetSource& source = korvalin::shell::fixture_ui_assets();
  expect_table_matches_folder(source, KORVALIN_FIXTURE_DIST);
  expect_references_present(source);
  const auto keys = table_keys(source);
  // Checked in one direction only: the table may hold files that the manifest does not list. The
  // exact number of keys is pinned separately at the end.
  for (const auto& k : manifest_keys(KORVALIN_FIXTURE_DIST)) EXPECT_TRUE(keys.count(k)) << k;
  EXPECT_FALSE(source.lookup("/.vite/manifest.json").has_value());
  EXPECT_EQ(keys.size(), 4u);
}

TEST(FixtureAssets, UnknownKeysYieldNothingAndChangeNothing) {
  const AssetSource& source = korvalin::shell::fixture_ui_assets();
  const auto before = source.lookup("/index.html");
  // Near misses of real keys: no leading slash, other letter case, a folder with and without its
  // slash. Lookup has to match the whole key exactly.
  for (const char* key : {"/missing.js", "", "/", "index.html", "/INDEX.HTML", "/assets", "/assets/"})
    EXPECT_FALSE(source.lookup(key).has_value()) << key;
  EXPECT_EQ(source.lookup("/index.html"), before);
}

TEST(FixtureAssets, DamagedStreamYieldsNothing) {
  const auto& good = korvalin::shell::fixture_ui_assets().entries.front();
  // Works on a copy, because the embedded bytes are constant. The entry built from it points into
  // this string, which must therefore stay alive and unchanged until the lookup.
  std::string damaged(reinterpret_cast<const char*>(good.data), good.size);
  // Flips four bits of the middle byte and leaves the length alone, so only the content can give
  // the damage away.
  damaged[damaged.size() / 2] ^= 0x5a;
  const korvalin::shell::EmbeddedAsset entries[] = {
      {good.key, reinterpret_cast<const unsigned char*>(damaged.data()), damaged.size(), good.original_size},
  };
  // The opposite case: the stream is intact, but the recorded size is one byte too small. The
  // lookup must refuse it rather than return a shortened file.
  const korvalin::shell::EmbeddedAsset short_entry[] = {{good.key, good.data, good.size, good.original_size - 1}};
  EXPECT_FALSE((AssetSource{entries}.lookup(good.key).has_value()));
  EXPECT_FALSE((AssetSource{short_entry}.lookup(good.key).has_value()));
}

TEST(ContentTypes, ByExtension) {
  // The last cases set the limits: a dot in a folder name is no extension, upper case is not
  // recognised, and whatever is unknown falls back to application/octet-stream.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-CgC-T8pO.js", "text/javascript"},
      {"/assets/index-Bu3ykr6D.css", "text/css"},
      {"/assets/fira-code-latin-400-normal-x.woff2", "font/woff2"},
      {"/assets/fira-code-latin-400-normal-x.woff", "font/woff"},
      {"/logo.svg", "image/svg+xml"},
      {"/icon.png", "image/png"},
      {"/data.json", "application/json"},
      {"/noextension", "application/octet-stream"},
      {"/dir.d/file", "application/octet-stream"},
      {"/file.JS", "application/octet-stream"},
  };
  for (const auto& [key, type] : cases) EXPECT_EQ(korvalin::shell::mime_type_for(key), type) << key;
}

}  // namespace
