/*
 * Gives the fuzz targets a throwaway home and ends the run when a property does not hold. The
 * first private_home() call makes the folder, points HOME and the XDG variables at it and
 * registers its removal, so a target calls it before code that looks up those paths. Exit handlers
 * run on a normal exit only, not after the abort in fail().
 */
#include "fuzz_support.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace korvalin::fuzz {
namespace {

std::filesystem::path make_home() {
  std::error_code ec;
  std::filesystem::path base = "/dev/shm";
  if (::access(base.c_str(), W_OK) != 0) base = std::filesystem::temp_directory_path(ec);
  std::string pattern = (base / "korvalin-fuzz-XXXXXX").string();
  // mkdtemp writes the chosen name into pattern itself, which is why the home is read from there
  // afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) fail("cannot create a private home");
  std::filesystem::path home = pattern;
  ::setenv("HOME", home.c_str(), 1);
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
    const std::filesystem::path folder = home / name;
    std::filesystem::create_directories(folder, ec);
    ::setenv(name, folder.c_str(), 1);
  }
  return home;
}

void remove_home() {
  std::error_code ec;
  std::filesystem::remove_all(private_home(), ec);
}

}  // namespace

void fail(std::string_view what) {
  std::fprintf(stderr, "property broken: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

const std::filesystem::path& private_home() {
  // Never destroyed, so the removal at exit still knows the path.
  static const auto* home = [] {
    const auto* made = new std::filesystem::path(make_home());
    std::atexit(remove_home);
    return made;
  }();
  return *home;
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) fail("cannot write " + path.string());
}

}  // namespace korvalin::fuzz
