#include "db/oracle/packet.hpp"

#include "db/oracle/codec.hpp"
#include "db/oracle/errors.hpp"

namespace merovan::db::oracle {
namespace {

// Large enough for any SDU we accept (2 MB) plus its header.
constexpr std::uint32_t kMaxPacket = 2 * 1024 * 1024 + 64;

}  // namespace

void PacketChannel::send(std::uint8_t type, std::string_view payload, std::uint8_t flags) {
  const std::size_t total = kHeaderSize + payload.size();
  Writer w;
  if (large_lengths_) {
    w.u32be(static_cast<std::uint32_t>(total));
  } else {
    w.u16be(static_cast<std::uint16_t>(total)).u16be(0);
  }
  w.u8(type).u8(flags).u16be(0).raw(payload);
  if (received_since_send_) {
    ++round_trips_;
    received_since_send_ = false;
  }
  transport_->write(w.bytes());
}

void PacketChannel::send_data(std::string_view ttc, std::uint16_t data_flags) {
  const std::size_t room = sdu_ - kHeaderSize - 2;
  std::string buffer;
  do {
    const std::size_t n = std::min(room, ttc.size());
    buffer.clear();
    buffer.push_back(static_cast<char>(data_flags >> 8));
    buffer.push_back(static_cast<char>(data_flags));
    buffer.append(ttc.substr(0, n));
    send(packet_type::kData, buffer);
    ttc.remove_prefix(n);
  } while (!ttc.empty());
}

void PacketChannel::send_marker(std::uint8_t marker_type) {
  const char payload[3] = {1, 0, static_cast<char>(marker_type)};
  send(packet_type::kMarker, std::string_view(payload, 3));
}

void PacketChannel::fill(std::size_t count) {
  char chunk[16384];
  while (inbox_.size() < count) {
    if (!budget_) {
      inbox_.append(chunk, transport_->read(chunk, sizeof chunk));
      continue;
    }
    transport_->set_read_timeout(budget_());
    try {
      inbox_.append(chunk, transport_->read(chunk, sizeof chunk));
    } catch (const ReadTimeout&) {
      // The budget decides whether to wait on.
    }
  }
}

Packet PacketChannel::receive() {
  received_since_send_ = true;
  fill(kHeaderSize);
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(inbox_[i]); };
  std::uint32_t length = 0;
  if (large_lengths_) {
    length = (std::uint32_t{byte(0)} << 24) | (std::uint32_t{byte(1)} << 16) |
             (std::uint32_t{byte(2)} << 8) | byte(3);
  } else {
    length = (std::uint32_t{byte(0)} << 8) | byte(1);
  }
  if (length < kHeaderSize || length > kMaxPacket) {
    throw ProtocolError("a packet length of " + std::to_string(length));
  }
  fill(length);
  Packet packet;
  packet.type = byte(4);
  packet.flags = byte(5);
  packet.payload.assign(inbox_, kHeaderSize, length - kHeaderSize);
  inbox_.erase(0, length);
  return packet;
}

}  // namespace merovan::db::oracle
