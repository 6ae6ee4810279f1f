#pragma once
// Application state held by the shell: at most one object per type, shared with the commands that ask for it.
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace korvalin {

class ManagedState {
 public:
  // Stores `object` unless one of its type is there already; returns whether it was stored.
  template <class T>
  bool manage(std::shared_ptr<T> object) {
    std::lock_guard lk(mu_);
    return objects_.emplace(std::type_index(typeid(T)), std::move(object)).second;
  }

  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lk(mu_);
    auto it = objects_.find(std::type_index(typeid(T)));
    if (it == objects_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
};

}  // namespace korvalin
