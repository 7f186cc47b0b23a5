#include "db/oracle/codec.hpp"

#include "db/oracle/errors.hpp"

namespace merovan::db::oracle {

Writer& Writer::u8(std::uint8_t value) {
  out_.push_back(static_cast<char>(value));
  return *this;
}

Writer& Writer::u16be(std::uint16_t value) {
  u8(static_cast<std::uint8_t>(value >> 8));
  return u8(static_cast<std::uint8_t>(value));
}

Writer& Writer::u16le(std::uint16_t value) {
  u8(static_cast<std::uint8_t>(value));
  return u8(static_cast<std::uint8_t>(value >> 8));
}

Writer& Writer::u32be(std::uint32_t value) {
  u16be(static_cast<std::uint16_t>(value >> 16));
  return u16be(static_cast<std::uint16_t>(value));
}

Writer& Writer::ub(std::uint64_t value) {
  if (value == 0) {
    return u8(0);
  }
  int width = value <= 0xFF ? 1 : value <= 0xFFFF ? 2 : value <= 0xFFFFFFFFULL ? 4 : 8;
  u8(static_cast<std::uint8_t>(width));
  for (int i = width - 1; i >= 0; --i) {
    u8(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  return *this;
}

Writer& Writer::raw(std::string_view bytes) {
  out_.append(bytes);
  return *this;
}

Writer& Writer::clr(std::string_view bytes) {
  if (bytes.size() <= kShortClrMax) {
    u8(static_cast<std::uint8_t>(bytes.size()));
    return raw(bytes);
  }
  u8(kLongClrMarker);
  while (!bytes.empty()) {
    const std::size_t n = std::min(bytes.size(), big_chunks_ ? kClrChunk : kSmallClrChunk);
    if (big_chunks_) {
      ub(n);
    } else {
      u8(static_cast<std::uint8_t>(n));
    }
    raw(bytes.substr(0, n));
    bytes.remove_prefix(n);
  }
  return u8(0);
}

Writer& Writer::two_lengths(std::string_view bytes) {
  ub(bytes.size());
  if (!bytes.empty()) {
    clr(bytes);
  }
  return *this;
}

Writer& Writer::key_value(std::string_view key, std::string_view value, std::uint32_t flags) {
  two_lengths(key);
  two_lengths(value);
  return ub(flags);
}

Reader::Reader(Refill refill) : refill_(std::move(refill)) {}

Reader::Reader(std::string_view whole) : buffer_(whole) {}

void Reader::need(std::size_t count) {
  while (buffer_.size() - pos_ < count) {
    if (pos_ > 0) {
      buffer_.erase(0, pos_);
      pos_ = 0;
    }
    if (!refill_ || !refill_(buffer_)) {
      throw ProtocolError("the response ended inside a message");
    }
  }
}

bool Reader::at_end() {
  if (pos_ < buffer_.size()) {
    return false;
  }
  return !refill_ || !refill_(buffer_) || pos_ >= buffer_.size();
}

std::uint8_t Reader::u8() {
  need(1);
  return static_cast<std::uint8_t>(buffer_[pos_++]);
}

std::uint16_t Reader::u16be() {
  const std::uint16_t hi = u8();
  return static_cast<std::uint16_t>((hi << 8) | u8());
}

std::uint16_t Reader::u16le() {
  const std::uint16_t lo = u8();
  return static_cast<std::uint16_t>(lo | (u8() << 8));
}

std::uint32_t Reader::u32be() {
  const std::uint32_t hi = u16be();
  return (hi << 16) | u16be();
}

std::uint64_t Reader::ub(int max_bytes) {
  const std::uint8_t length = u8();
  if (length & 0x80) {
    throw ProtocolError("a negative value in an unsigned field");
  }
  if (length > max_bytes) {
    throw ProtocolError("an integer longer than its field");
  }
  std::uint64_t value = 0;
  for (int i = 0; i < length; ++i) {
    value = (value << 8) | u8();
  }
  return value;
}

std::int64_t Reader::sb(int max_bytes) {
  std::uint8_t length = u8();
  const bool negative = (length & 0x80) != 0;
  length &= 0x7F;
  if (length > max_bytes) {
    throw ProtocolError("an integer longer than its field");
  }
  std::uint64_t value = 0;
  for (int i = 0; i < length; ++i) {
    value = (value << 8) | u8();
  }
  const auto magnitude = static_cast<std::int64_t>(value & 0x7FFFFFFFFFFFFFFFULL);
  return negative ? -magnitude : magnitude;
}

void Reader::append_raw(std::string& out, std::size_t count) {
  while (count > 0) {
    if (pos_ >= buffer_.size()) {
      need(1);
    }
    const std::size_t n = std::min(count, buffer_.size() - pos_);
    out.append(buffer_, pos_, n);
    pos_ += n;
    count -= n;
  }
}

std::string Reader::raw(std::size_t count) {
  std::string out;
  out.reserve(std::min<std::size_t>(count, 1 << 20));
  append_raw(out, count);
  return out;
}

void Reader::skip(std::size_t count) {
  while (count > 0) {
    if (pos_ >= buffer_.size()) {
      need(1);
    }
    const std::size_t n = std::min(count, buffer_.size() - pos_);
    pos_ += n;
    count -= n;
  }
}

std::optional<std::string> Reader::clr(std::size_t max) {
  const std::uint8_t length = u8();
  if (length == 0 || length == kNullClrMarker) {
    return std::nullopt;
  }
  if (length != kLongClrMarker) {
    if (length > max) {
      throw ProtocolError("a value of " + std::to_string(length) + " bytes where at most " +
                          std::to_string(max) + " fit");
    }
    return raw(length);
  }
  std::string out;
  for (;;) {
    const std::uint32_t chunk = big_chunks_ ? ub4() : u8();
    if (chunk == 0) {
      break;
    }
    if (chunk > max - out.size()) {
      throw ProtocolError("a value longer than " + std::to_string(max) + " bytes");
    }
    append_raw(out, chunk);
  }
  return out;
}

std::string Reader::two_lengths(std::size_t max) {
  const std::uint32_t length = ub4();
  if (length == 0) {
    return {};
  }
  if (length > max) {
    throw ProtocolError("a value of " + std::to_string(length) + " bytes where at most " +
                        std::to_string(max) + " fit");
  }
  auto bytes = clr(max);
  return bytes ? std::move(*bytes) : std::string();
}

}  // namespace merovan::db::oracle
