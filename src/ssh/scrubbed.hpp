#pragma once
// Text that holds key material or a passphrase: overwritten before its memory is released.
#include <string>
#include <utility>

#include <openssl/crypto.h>

namespace korvalin::ssh {

class Scrubbed {
 public:
  Scrubbed() = default;
  explicit Scrubbed(std::string value) : value_(std::move(value)) {}
  Scrubbed(Scrubbed&& other) noexcept : value_(std::move(other.value_)) { other.scrub(); }
  Scrubbed& operator=(Scrubbed&& other) noexcept {
    if (this != &other) {
      scrub();
      value_ = std::move(other.value_);
      other.scrub();
    }
    return *this;
  }
  Scrubbed(const Scrubbed&) = delete;
  Scrubbed& operator=(const Scrubbed&) = delete;
  ~Scrubbed() { scrub(); }

  std::string& get() { return value_; }
  const std::string& get() const { return value_; }

 private:
  void scrub() {
    if (!value_.empty()) OPENSSL_cleanse(value_.data(), value_.size());
    value_.clear();
  }
  std::string value_;
};

}  // namespace korvalin::ssh
