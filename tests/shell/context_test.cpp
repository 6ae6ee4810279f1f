// The application context's constants and the thread it is built on.
#include <gtest/gtest.h>

#include <pthread.h>

#include "shell/context.hpp"

namespace {

using namespace korvalin::shell;

TEST(Context, Constants) {
  const AppContext c = generated_context(embedded_ui_assets());
  EXPECT_EQ(c.identity.product_name, "Korvalin");
  EXPECT_EQ(c.identity.version, "1.5.0");
  // Only the shape of the identifier is held here: two dots, so three parts.
  EXPECT_EQ(std::count(c.identity.identifier.begin(), c.identity.identifier.end(), '.'), 2);
  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.url, "index.html");
  EXPECT_EQ(c.window.title, "Korvalin");
  EXPECT_EQ(std::make_pair(c.window.width, c.window.height), std::make_pair(1200, 780));
  EXPECT_EQ(std::make_pair(c.window.min_width, c.window.min_height), std::make_pair(820, 520));
  EXPECT_EQ(c.window.background, (Rgba{13, 17, 23, 255}));
  EXPECT_FALSE(c.window.center);
  EXPECT_TRUE(c.window.resizable && c.window.maximizable && c.window.decorations && c.window.drag_drop_enabled);
  EXPECT_FALSE(c.window.zoom_hotkeys_enabled || c.window.use_https_scheme);
  EXPECT_EQ(c.package.name, "Korvalin");
  EXPECT_EQ(c.package.version, (SemVer{1, 5, 0}));
  EXPECT_EQ(c.package.authors, "you");
  EXPECT_EQ(c.package.package_name, "korvalin");
  ASSERT_NE(c.window_icon, nullptr);
  EXPECT_EQ(c.window_icon->size(), 4096u);
  // Compares addresses, not contents: the context must point at the very table it was given, so
  // that table has to outlive it.
  EXPECT_EQ(c.assets, &embedded_ui_assets());
}

TEST(Context, VersionText) {
  EXPECT_EQ(parse_version("1.5.0").value(), (SemVer{1, 5, 0}));
  EXPECT_EQ(parse_version("10.20.30").value(), (SemVer{10, 20, 30}));
  // A version is exactly three numbers: too few or too many parts, an empty part, letters and a
  // pre-release suffix are all errors.
  for (const char* bad : {"", "1.5", "1.5.0.1", "1.5.x", "a.b.c", "1..0", "1.5.0-rc1"})
    EXPECT_FALSE(parse_version(bad).ok()) << bad;
}

TEST(Context, BuiltOnAThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  ASSERT_TRUE(run_on_big_stack(
      +[](void* out) {
        pthread_attr_t attr;
        // Asks for the attributes of the thread running this code, so the size is the one really
        // in force; the attributes must be destroyed afterwards.
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, static_cast<std::size_t*>(out));
        pthread_attr_destroy(&attr);
      },
      &stack));
  // At least, not equal, since the system may give a thread more than was asked for.
  EXPECT_GE(stack, kContextThreadStack);
  const auto built = build_context_on_thread(embedded_ui_assets());
  ASSERT_TRUE(built.ok()) << built.error();
  EXPECT_EQ(built->window.label, "main");
}

}  // namespace
