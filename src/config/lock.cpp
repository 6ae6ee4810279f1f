#include "config/lock.hpp"

namespace korvalin::config {

std::mutex& config_lock() {
  static std::mutex* m = new std::mutex();  // never destroyed: detached tasks may still use it at exit
  return *m;
}

}  // namespace korvalin::config
