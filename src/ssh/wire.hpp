#pragma once
// The SSH wire encoding (RFC 4251): big-endian integers, length-prefixed strings and mpints. Used for key blobs,
// private-key files and the agent protocol.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvalin::ssh::wire {

class Writer {
 public:
  void u8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void u32(std::uint32_t v);
  void string(std::string_view bytes);
  // A non-negative integer given as big-endian magnitude bytes (leading zeros allowed).
  void mpint(std::string_view magnitude);
  void raw(std::string_view bytes) { out_.append(bytes); }

  const std::string& bytes() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

// Reads from a view; every read gives nothing once the data runs short, and the reader stays failed.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}

  std::optional<std::uint8_t> u8();
  std::optional<std::uint32_t> u32();
  std::optional<std::string_view> string();
  std::optional<std::string_view> raw(std::size_t n);

  bool at_end() const { return pos_ == data_.size(); }
  std::string_view rest() const { return data_.substr(pos_); }

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
};

// The key-type name a public-key blob begins with ("ssh-ed25519", "ssh-rsa", …); empty when unreadable.
std::string blob_key_type(std::string_view blob);

}  // namespace korvalin::ssh::wire
