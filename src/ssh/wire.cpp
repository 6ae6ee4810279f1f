#include "ssh/wire.hpp"

namespace korvalin::ssh::wire {

void Writer::u32(std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out_.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void Writer::string(std::string_view bytes) {
  u32(static_cast<std::uint32_t>(bytes.size()));
  out_.append(bytes);
}

void Writer::mpint(std::string_view magnitude) {
  while (!magnitude.empty() && magnitude.front() == '\0') magnitude.remove_prefix(1);
  // A set top bit would read as negative: prefix a zero byte.
  const bool pad = !magnitude.empty() && (static_cast<unsigned char>(magnitude.front()) & 0x80) != 0;
  u32(static_cast<std::uint32_t>(magnitude.size() + (pad ? 1 : 0)));
  if (pad) out_.push_back('\0');
  out_.append(magnitude);
}

std::optional<std::uint8_t> Reader::u8() {
  auto b = raw(1);
  if (!b) return std::nullopt;
  return static_cast<std::uint8_t>((*b)[0]);
}

std::optional<std::uint32_t> Reader::u32() {
  auto b = raw(4);
  if (!b) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : *b) v = (v << 8) | static_cast<unsigned char>(c);
  return v;
}

std::optional<std::string_view> Reader::string() {
  auto n = u32();
  if (!n) return std::nullopt;
  return raw(*n);
}

std::optional<std::string_view> Reader::raw(std::size_t n) {
  if (pos_ > data_.size() || data_.size() - pos_ < n) {
    pos_ = data_.size() + 1;  // stays failed
    return std::nullopt;
  }
  auto v = data_.substr(pos_, n);
  pos_ += n;
  return v;
}

std::string blob_key_type(std::string_view blob) {
  Reader r(blob);
  auto name = r.string();
  return name ? std::string(*name) : std::string();
}

}  // namespace korvalin::ssh::wire
