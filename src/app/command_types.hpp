#pragma once
// Types every command body sees.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "app/app_handle.hpp"
#include "app/outcome.hpp"

namespace korvalin {

using AppPtr = std::shared_ptr<AppHandle>;
using Task = asio::awaitable<Outcome>;

// Body of a command whose issue has not landed yet.
inline Outcome not_implemented() { return err("not implemented yet"); }

}  // namespace korvalin
