/*
 * Gives tests scratch folders, whole-file reads and writes, and environment changes that undo
 * themselves. ScopedEnv saves the old value when built and puts it back when destroyed, both under
 * environment_mutex. Overlapping objects for one name must therefore end in reverse order.
 */
#include "support/temp_dir.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace korvalin::testing {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "korvalin-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::mutex& environment_mutex() {
  static std::mutex mu;
  return mu;
}

ScopedEnv::ScopedEnv(std::string name, const std::string* value) : name_(std::move(name)) {
  const std::lock_guard lock(environment_mutex());
  if (const char* v = std::getenv(name_.c_str())) {
    // Tells a variable that was unset from one set to an empty string.
    had_ = true;
    old_ = v;
  }
  if (value) setenv(name_.c_str(), value->c_str(), 1);
  else unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  const std::lock_guard lock(environment_mutex());
  if (had_) setenv(name_.c_str(), old_.c_str(), 1);
  else unsetenv(name_.c_str());
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::filesystem::path& p, const std::string& contents) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << contents;
}

}  // namespace korvalin::testing
