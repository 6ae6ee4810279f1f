// The bodies of the desktop commands: image uploads, clearing pasted images, the webhook post, the context menu.
#include "desktop/commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/runtime.hpp"
#include "desktop/clipboard.hpp"
#include "desktop/context_menu.hpp"
#include "desktop/pastes.hpp"
#include "desktop/png_encode.hpp"
#include "desktop/webhook.hpp"
#include "platform/known_folders.hpp"
#include "sftp/remote.hpp"
#include "ssh/connect_params.hpp"
#include "util/base64.hpp"
#include "util/sys_error.hpp"
#include "util/utf8.hpp"

namespace korvalin::desktop {
namespace {

// The stored path becomes a JSON string; a failure passes on its error text unchanged.
Outcome path_reply(Result<std::string> stored) {
  if (!stored) return std::move(stored).take_error();
  return OutJson(std::move(*stored));
}

// The whole file, which must be a regular file: a FIFO or a device would hold the worker forever.
Result<std::vector<std::uint8_t>> read_regular_file(const std::string& path) {
  auto fail = [](int e) { return err("read file: " + os_error_text(e)); };
  if (const int e = c_string_errno(path)) return fail(e);
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file is accepted.
  if (::stat(path.c_str(), &st) != 0) return fail(errno);
  if (!S_ISREG(st.st_mode)) return err("read file: not a regular file");
  // Non-blocking open, so a FIFO swapped in after the check cannot stall the open either.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  // Asked again of the open descriptor, because the path may name something else by now. From here
  // on st describes the very file that is read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return err("read file: not a regular file");
  }
  std::vector<std::uint8_t> bytes;
  // The size only spares reallocations. The loop reads until end of file, so a file that grew or
  // shrank since fstat is still read to its actual end.
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      // A signal arrived before any data was read; nothing is lost by trying again.
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      const int e = errno;
      ::close(fd);
      return fail(e);
    }
    bytes.insert(bytes.end(), buf, buf + n);
  }
  ::close(fd);
  return bytes;
}

}  // namespace

Task upload_image_bytes(AppPtr, std::optional<std::string> server_id, std::string b64, std::string ext) {
  // Decoding comes first, so malformed input ends the command before anything is stored.
  auto bytes = base64_decode(b64);
  if (!bytes) co_return err("bad base64: " + bytes.error());
  std::string name = "paste-" + paste_timestamp() + "." + paste_extension(ext);
  co_return path_reply(co_await store_paste(std::move(server_id), std::move(name), std::move(*bytes)));
}

// With no server the reply is the given path itself and no file is opened. Otherwise the whole
// file is held in memory and stored under a timestamp, a hyphen and the name derived from its
// path.
Task upload_local_image(AppPtr, std::optional<std::string> server_id, std::string path) {
  // A local shell reads the file where it is.
  if (!server_id) co_return OutJson(std::move(path));
  auto bytes = read_regular_file(path);
  if (!bytes) co_return std::move(bytes).take_error();
  std::string name = paste_timestamp() + "-" + image_file_name(path);
  co_return path_reply(co_await store_paste(std::move(server_id), std::move(name), std::move(*bytes)));
}

Task upload_clipboard_image(AppPtr app, std::optional<std::string> server_id) {
  auto image = co_await read_clipboard_image(*app);
  // An empty clipboard is a success with null, so the caller can tell it from a failed upload.
  if (!image) co_return ok_null();
  auto png = clipboard_image_to_png(image->rgba, image->width, image->height);
  if (!png) co_return std::move(png).take_error();
  // The raw pixels are of no use once encoded; dropping them here keeps them out of memory while
  // the upload waits.
  image.reset();
  std::string name = "paste-" + paste_timestamp() + ".png";
  co_return path_reply(co_await store_paste(std::move(server_id), std::move(name), std::move(*png)));
}

Task clear_paste_images(AppPtr, std::optional<std::string> server_id) {
  if (!server_id) {
    auto count = clear_local_pastes();
    if (!count) co_return std::move(count).take_error();
    co_return OutJson(*count);
  }
  // The server id is resolved before any remote work, so a failed lookup ends the command here.
  auto params = ssh::server_connect_params(*server_id);
  if (!params) co_return std::move(params).take_error();
  auto count = co_await sftp::clear_remote_dir(std::move(*params), std::string(kRemotePastesFolder));
  if (!count) co_return std::move(count).take_error();
  co_return OutJson(*count);
}

Task send_webhook(AppPtr, std::string url, std::string text) {
  // Checked before the job is posted, so a refused URL never takes up a pool thread.
  if (!webhook_scheme_allowed(url)) co_return err("webhook URL must start with http(s)://");
  // Refers to this frame's texts, which outlive the blocking job.
  const auto post = [&url, &text] { return post_webhook(url, text); };
  // This must stay run_blocking: it waits for the job even when the caller is cancelled. With
  // abandonable_blocking the frame could end while the job still reads url and text through its
  // references.
  auto status = co_await run_blocking(post);
  if (!status) co_return std::move(status).take_error();
  co_return ok_null();
}

Outcome set_context_menu(bool enabled) {
  // Removal reports no failures, so switching off replies with null whatever was there.
  if (!enabled) {
    remove_context_menu();
    return ok_null();
  }
  std::error_code ec;
  // The menu will start the program that is running now, from its present location; after a move
  // it has to be installed again.
  const auto exe = platform::executable_path(ec);
  if (!exe) return err("current_exe: " + os_error_text(ec.value()));
  if (auto st = install_context_menu(utf8_lossy(exe->native())); !st) return std::move(st).take_error();
  return ok_null();
}

Outcome context_menu_installed() {
  // Reading only: finding the registry creates no folder.
  return OutJson(current_user_registry_for_probe().key_exists(kContextMenuProbeKey));
}

}  // namespace korvalin::desktop
