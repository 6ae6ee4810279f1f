/*
 * Assembles the constant description of the application, including an icon computed at compile
 * time and a version parsed from build text. The assembly can run on a thread with a larger stack
 * while the caller blocks, and an exception there is carried back as an error text. The finished
 * context holds views and pointers rather than copies: its strings and icon have static storage,
 * but the asset source belongs to the caller and must outlive it.
 */
#include "shell/context.hpp"

#include <pthread.h>

#include <charconv>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "util/sys_error.hpp"

namespace korvalin::shell {
namespace {

// The 32×32 window icon: the logo's rounded square with a gradient from blue to violet and a dark prompt chevron,
// drawn once at compile time.
constexpr IconPixels make_icon() {
  // Starts as all zeros, so pixels outside the rounded square stay fully transparent.
  IconPixels px{};
  constexpr int n = kIconSize;
  constexpr int radius = 8;
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      // cx and cy measure how far a pixel reaches into a corner zone and are 0 between the zones:
      // x = 0 gives 8, x = 7 gives 1, x = 24 gives 1 and x = 31 gives 8. Pixel (2,2) has 36 + 36 =
      // 72 > 64 and is left out; (3,3) has 50 and is kept.
      const int cx = x < radius ? radius - x : (x >= n - radius ? x - (n - radius - 1) : 0);
      const int cy = y < radius ? radius - y : (y >= n - radius ? y - (n - radius - 1) : 0);
      const bool inside = cx * cx + cy * cy <= radius * radius;
      const std::size_t i = static_cast<std::size_t>(y * n + x) * 4;
      if (!inside) continue;
      // #7aa2f7 at the top left to #bb9af7 at the bottom right
      const int t = x + y;  // 0 … 62
      // Multiplying before dividing keeps the steps in integer arithmetic. At t = 31 red is 0x7a +
      // 65 × 31 / 62 = 0x9a, and green is 0xa2 - 4 = 0x9e.
      px[i] = static_cast<std::uint8_t>(0x7a + (0xbb - 0x7a) * t / 62);
      px[i + 1] = static_cast<std::uint8_t>(0xa2 - (0xa2 - 0x9a) * t / 62);
      px[i + 2] = 0xf7;
      px[i + 3] = 0xff;
      // the chevron ">" from (9,10) to (16,16) to (9,22), two pixels thick, and the cursor bar
      const int dy = y < 16 ? 16 - y : y - 16;
      // dy is the distance from the middle row, so the stroke moves right towards row 16 and back
      // again: row 10 has x = 9 and 10, row 13 has 12 and 13, row 16 has 15 and 16.
      const bool chevron = y >= 10 && y <= 22 && (x - 9 == 6 - dy || x - 9 == 7 - dy) && x >= 9;
      const bool cursor = y >= 20 && y <= 22 && x >= 18 && x <= 24;
      if (chevron || cursor) {
        // Drawn over the gradient: only the colours are replaced, and the alpha set above stays.
        px[i] = 0x0b;
        px[i + 1] = 0x0e;
        px[i + 2] = 0x14;
      }
    }
  }
  return px;
}

constexpr IconPixels kWindowIcon = make_icon();

// Both from the build (the project's version and application identifier).
constexpr std::string_view kVersion = KORVALIN_VERSION;
constexpr std::string_view kAppId = KORVALIN_APP_ID;

// Shared by the waiting caller and the worker. It needs no lock, because the caller reads it only
// after the join.
struct ContextJob {
  const AssetSource* assets;
  std::optional<AppContext> context;
  std::string error;
};

void context_thread_body(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  // An exception that left the thread's function would end the process, so each one becomes an
  // error text.
  try {
    job->context = generated_context(*job->assets);
  } catch (const std::exception& e) {
    job->error = e.what();
  } catch (...) {
    job->error = "unknown failure";
  }
}

struct ThreadStart {
  void (*body)(void*);
  void* arg;
};

void* thread_entry(void* p) {
  auto* start = static_cast<ThreadStart*>(p);
  pthread_setname_np(pthread_self(), "korvalin-ctx");
  start->body(start->arg);
  return nullptr;
}

}  // namespace

Result<SemVer> parse_version(std::string_view text) {
  SemVer v;
  unsigned* parts[] = {&v.major, &v.minor, &v.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    // from_chars takes neither a sign nor leading spaces, and a number too large for unsigned is
    // reported as an error.
    if (ec != std::errc() || next == p) return err("invalid version: " + std::string(text));
    p = next;
    if (i < 2) {
      // "1.2" stops here, as the text ends where the second dot is due; "1.2.3-beta" passes the
      // loop and fails the end check below.
      if (p == end || *p != '.') return err("invalid version: " + std::string(text));
      ++p;
    }
  }
  if (p != end) return err("invalid version: " + std::string(text));
  return v;
}

AppContext generated_context(const AssetSource& assets) {
  AppContext c{};
  c.identity = Identity{"Korvalin", kVersion, kAppId};
  // Designated initialisers must follow the order in which the members are declared.
  c.window = WindowConfig{
      .label = "main",
      .url = "index.html",
      .title = "Korvalin",
      .width = 1200,
      .height = 780,
      .min_width = 820,
      .min_height = 520,
      .background = Rgba{13, 17, 23, 255},
      .center = false,
      .resizable = true,
      .maximizable = true,
      .minimizable = true,
      .closable = true,
      .decorations = true,
      .drag_drop_enabled = true,
      .zoom_hotkeys_enabled = false,
      .use_https_scheme = false,
  };
  c.assets = &assets;
  auto version = parse_version(kVersion);
  // Thrown rather than returned; on the worker thread context_thread_body turns it into the job's
  // error.
  if (!version) throw std::runtime_error(version.error());
  c.package = PackageRecord{"Korvalin", *version, "you", "A terminal workspace for coding agents, local and over SSH",
                            "korvalin"};
  c.window_icon = &kWindowIcon;
  return c;
}

Status run_on_big_stack(void (*body)(void*), void* arg) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextThreadStack);
  // This may live on the caller's stack because the join below keeps the frame alive until the
  // thread has ended.
  ThreadStart start{body, arg};
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, thread_entry, &start);
  pthread_attr_destroy(&attr);
  // pthread_create returns its error code instead of setting errno.
  if (rc != 0) return err(os_error_text(rc));
  pthread_join(thread, nullptr);
  return ok_status();
}

Result<AppContext> build_context_on_thread(const AssetSource& assets) {
  ContextJob job{&assets, std::nullopt, {}};
  if (auto st = run_on_big_stack(context_thread_body, &job); !st)
    return err("unable to create thread with 8MiB stack: " + st.error());
  // A successful run only means that the thread ran; whether it produced a context has to be
  // checked separately.
  if (!job.context) return err("creating the application context failed: " + job.error);
  return *job.context;
}

}  // namespace korvalin::shell
