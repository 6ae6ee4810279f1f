#pragma once
// What the fuzz targets share: the input as text, a broken property that stops the run (libFuzzer keeps the input
// as a crash), and a private home for the targets whose code reads and writes files.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace korvalin::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Prints `what` and aborts.
[[noreturn]] void fail(std::string_view what);
inline void require(bool holds, std::string_view what) {
  if (!holds) fail(what);
}

// A folder of this process, on a memory file system where there is one (so a file's flush to disk costs nothing),
// made HOME and every XDG folder on first use and removed at exit. The program's files then live below it.
const std::filesystem::path& private_home();

// Replaces the file with exactly `bytes`.
void write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace korvalin::fuzz
