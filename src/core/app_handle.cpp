/*
 * Base-class fallbacks that run `done` on the caller's thread, before the call returns.
 */
#include "core/app_handle.hpp"

namespace korvalin {

void AppHandle::read_clipboard_image(ClipboardImageDone done) { done(std::nullopt); }

void AppHandle::open_path(const std::string&, std::function<void(Status)> done) { done(err("not available")); }

}  // namespace korvalin
