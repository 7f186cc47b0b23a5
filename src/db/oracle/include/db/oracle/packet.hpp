#pragma once
// TNS packets: the 8-byte header, the SDU, DATA packets with their data flags, markers.
//
// Before ACCEPT (and for servers older than 12.1) a packet length is 16 bits; after an ACCEPT
// of version 315 or later it is 32 bits, both ways. Every packet sent fits the negotiated SDU;
// a TTC message longer than one packet continues in the next DATA packet.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "db/oracle/transport.hpp"

namespace merovan::db::oracle {

namespace packet_type {
inline constexpr std::uint8_t kConnect = 1;
inline constexpr std::uint8_t kAccept = 2;
inline constexpr std::uint8_t kRefuse = 4;
inline constexpr std::uint8_t kRedirect = 5;
inline constexpr std::uint8_t kData = 6;
inline constexpr std::uint8_t kResend = 11;
inline constexpr std::uint8_t kMarker = 12;
inline constexpr std::uint8_t kControl = 14;
}  // namespace packet_type

inline constexpr std::uint16_t kDataFlagEof = 0x0040;
inline constexpr std::uint8_t kMarkerBreak = 1;
inline constexpr std::uint8_t kMarkerReset = 2;
inline constexpr std::uint8_t kMarkerInterrupt = 3;
inline constexpr std::size_t kHeaderSize = 8;

struct Packet {
  std::uint8_t type = 0;
  std::uint8_t flags = 0;
  std::string payload;  // everything after the 8-byte header
};

// Packet I/O over one transport; counts round trips (a send that follows a receive) and bytes.
class PacketChannel {
 public:
  explicit PacketChannel(Transport& transport) : transport_(&transport) {}

  // Decides, before every read of the transport, how long that read may wait; throws (a
  // ReadTimeout) to give up. A read that times out is retried as long as it does not throw,
  // so a call can have one deadline for all its reads and still notice a cancel quickly.
  using ReadBudget = std::function<std::chrono::milliseconds()>;
  void set_read_budget(ReadBudget budget) { budget_ = std::move(budget); }

  void use_large_lengths(bool large) noexcept { large_lengths_ = large; }
  void set_sdu(std::uint32_t sdu) noexcept { sdu_ = sdu; }
  std::uint32_t sdu() const noexcept { return sdu_; }

  void send(std::uint8_t type, std::string_view payload, std::uint8_t flags = 0);
  // Sends a TTC request, split into as many DATA packets as the SDU needs.
  void send_data(std::string_view ttc, std::uint16_t data_flags = 0);
  void send_marker(std::uint8_t marker_type);
  Packet receive();

  std::uint64_t round_trips() const noexcept { return round_trips_; }

 private:
  void fill(std::size_t count);

  Transport* transport_;
  bool large_lengths_ = false;
  std::uint32_t sdu_ = 8192;
  ReadBudget budget_;
  std::string inbox_;
  bool received_since_send_ = true;
  std::uint64_t round_trips_ = 0;
};

}  // namespace merovan::db::oracle
