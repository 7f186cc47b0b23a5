#pragma once
// The TTC codec: the primitive encodings of Oracle's two-task common layer.
//
// Writer appends fields to a byte string. Reader takes fields from a byte stream that arrives
// in chunks (DATA packet payloads): any field may straddle two chunks, so the reader pulls the
// next chunk on demand through its refill function. A stream that ends inside a field throws
// ProtocolError.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace merovan::db::oracle {

// A CLR length byte above this switches to the chunked long form.
inline constexpr std::size_t kShortClrMax = 252;
inline constexpr std::uint8_t kLongClrMarker = 0xFE;
inline constexpr std::uint8_t kNullClrMarker = 0xFF;
// Long-form chunks we write; readers accept any chunk size. With one-byte chunk lengths the
// chunks are as small as go-ora writes them to 11.2 servers.
inline constexpr std::size_t kClrChunk = 32767;
inline constexpr std::size_t kSmallClrChunk = 64;
// The largest value the server may send us (LONG and LOB data included): the execute asks for
// no more, so anything longer is a broken or hostile server, not data.
inline constexpr std::size_t kMaxValueBytes = std::size_t{64} * 1024 * 1024;
// The largest name, key, logon value, capability string or error text we take.
inline constexpr std::size_t kMaxTextBytes = std::size_t{64} * 1024;

class Writer {
 public:
  Writer() = default;
  // Servers before 12.1 take the chunks of a long CLR with one-byte lengths.
  explicit Writer(bool big_chunks) : big_chunks_(big_chunks) {}

  Writer& u8(std::uint8_t value);
  Writer& u16be(std::uint16_t value);
  Writer& u16le(std::uint16_t value);
  Writer& u32be(std::uint32_t value);
  // UB2/UB4/UB8: a length byte, then the value big-endian in the fewest of 1, 2, 4 or 8 bytes.
  Writer& ub(std::uint64_t value);
  Writer& raw(std::string_view bytes);
  // Bytes with a length: NULL/empty as one 0 byte, long form above 252 bytes.
  Writer& clr(std::string_view bytes);
  // UB4 byte length, then the CLR when not empty (key/value texts, metadata names).
  Writer& two_lengths(std::string_view bytes);
  Writer& key_value(std::string_view key, std::string_view value, std::uint32_t flags = 0);

  const std::string& bytes() const noexcept { return out_; }
  std::string take() noexcept { return std::move(out_); }
  std::size_t size() const noexcept { return out_.size(); }

 private:
  std::string out_;
  bool big_chunks_ = true;
};

class Reader {
 public:
  // Appends the next chunk of the stream to `buffer`; returns false at the end of the stream.
  using Refill = std::function<bool(std::string& buffer)>;

  explicit Reader(Refill refill);
  // A reader over a complete message (tests, decoders of single values).
  explicit Reader(std::string_view whole);

  // Servers before 12.1 send the chunks of a long CLR with one-byte lengths.
  void use_big_chunks(bool big) noexcept { big_chunks_ = big; }

  std::uint8_t u8();
  std::uint16_t u16be();
  std::uint16_t u16le();
  std::uint32_t u32be();
  // Variable-length unsigned integer with at most `max_bytes` value bytes; the sign bit of the
  // length byte is refused (callers that expect a signed field use sb()).
  std::uint64_t ub(int max_bytes);
  std::uint16_t ub2() { return static_cast<std::uint16_t>(ub(2)); }
  std::uint32_t ub4() { return static_cast<std::uint32_t>(ub(4)); }
  std::uint64_t ub8() { return ub(8); }
  // Signed variable-length integer: the length byte's high bit is the sign.
  std::int64_t sb(int max_bytes);
  std::string raw(std::size_t count);
  void skip(std::size_t count);
  // nullopt for NULL (length 0 or 255). A value longer than `max` throws ProtocolError.
  std::optional<std::string> clr(std::size_t max = kMaxValueBytes);
  void skip_clr(std::size_t max = kMaxValueBytes) { (void)clr(max); }
  std::string two_lengths(std::size_t max = kMaxTextBytes);

  // True when no byte is buffered and the stream has ended (only sound for whole buffers).
  bool at_end();

 private:
  void need(std::size_t count);
  void append_raw(std::string& out, std::size_t count);

  Refill refill_;
  std::string buffer_;
  std::size_t pos_ = 0;
  bool big_chunks_ = true;
};

}  // namespace merovan::db::oracle
