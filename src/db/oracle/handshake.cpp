#include "db/oracle/handshake.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "base/platform.hpp"
#include "db/oracle/codec.hpp"
#include "db/oracle/errors.hpp"

namespace merovan::db::oracle {
namespace {

constexpr std::uint16_t kVersionDesired = 319;
constexpr std::uint16_t kVersionMinimum = 300;
constexpr std::uint16_t kVersionOldest = 314;        // 11.2: 16-bit packet lengths and SDU
constexpr std::uint16_t kVersionLargeLengths = 315;  // 12.1: 32-bit packet lengths
constexpr std::uint16_t kVersionAcceptFlags = 318;
constexpr std::uint16_t kServiceOptions = 0x0001;  // no out-of-band breaks: markers go in-band
constexpr std::uint16_t kProposedSdu = 32767;
constexpr std::uint8_t kNsiFlags = 0x84;  // security renegotiation | network options disabled
constexpr std::uint8_t kNsiNaRequired = 0x10;
constexpr std::uint8_t kPacketFlagRedirected = 0x04;
constexpr std::size_t kConnectDataOffset = 74;
constexpr std::size_t kMaxInlineConnectData = 230;
constexpr int kMaxResends = 3;
constexpr int kMaxRedirects = 4;

std::uint8_t byte_at(const std::string& s, std::size_t i) {
  if (i >= s.size()) {
    throw ProtocolError("a listener answer shorter than its fields");
  }
  return static_cast<std::uint8_t>(s[i]);
}

std::uint16_t u16_at(const std::string& s, std::size_t i) {
  return static_cast<std::uint16_t>(byte_at(s, i) << 8 | byte_at(s, i + 1));
}

std::uint32_t u32_at(const std::string& s, std::size_t i) {
  return std::uint32_t{u16_at(s, i)} << 16 | u16_at(s, i + 2);
}

// The CONNECT packet's payload (the header is added by the channel); the descriptor travels
// inline when short, else in a DATA packet right after.
std::string connect_payload(std::string_view data) {
  Writer w;
  w.u16be(kVersionDesired).u16be(kVersionMinimum).u16be(kServiceOptions);
  w.u16be(kProposedSdu).u16be(0xFFFF);  // SDU, TDU
  w.u16be(0x4F98).u16be(0).u16be(1);    // protocol characteristics, turnaround, byte order
  w.u16be(static_cast<std::uint16_t>(data.size()));
  w.u16be(static_cast<std::uint16_t>(kConnectDataOffset));
  w.u32be(0);  // max receivable data
  w.u8(kNsiFlags).u8(kNsiFlags);
  w.raw(std::string(24, '\0'));
  w.u32be(kProposedSdu).u32be(0xFFFF);
  w.u32be(0).u32be(0);  // connect flags: no out-of-band check
  if (data.size() <= kMaxInlineConnectData) {
    w.raw(data);
  }
  return w.take();
}

void send_connect(PacketChannel& channel, std::string_view data, std::uint8_t flags) {
  channel.send(packet_type::kConnect, connect_payload(data), flags);
  if (data.size() > kMaxInlineConnectData) {
    channel.send_data(data);
  }
}

struct Attempt {
  enum class Outcome { kAccepted, kRefused, kRedirected } outcome = Outcome::kRefused;
  std::string message;    // refused: why
  Address next;           // redirected: where
  std::string next_data;  // redirected: what to send there
};

Attempt negotiate(Link& link, const std::string& data, std::uint8_t flags) {
  send_connect(*link.channel, data, flags);
  for (int resends = 0;; ++resends) {
    Packet answer = link.channel->receive();
    const std::string& p = answer.payload;
    switch (answer.type) {
      case packet_type::kAccept: {
        link.version = u16_at(p, 0);
        const std::uint8_t nsi = byte_at(p, 14);
        if (nsi & kNsiNaRequired) {
          throw UnsupportedServer(
              "The Oracle server requires native network encryption or checksumming, which "
              "this client does not support; allow unencrypted connections for this client "
              "(SQLNET.ENCRYPTION_SERVER and SQLNET.CRYPTO_CHECKSUM_SERVER not REQUIRED)");
        }
        if (link.version < kVersionOldest) {
          throw UnsupportedServer("The Oracle server speaks TNS version " +
                                  std::to_string(link.version) +
                                  " (older than 11.2), which this client does not support");
        }
        // 11.2 keeps 16-bit lengths for the whole session and gives its SDU in 16 bits.
        const bool large = link.version >= kVersionLargeLengths;
        link.channel->use_large_lengths(large);
        const std::uint32_t sdu = large ? u32_at(p, 24) : u16_at(p, 4);
        if (sdu < 512 || sdu > 2097152) {
          throw ProtocolError("an ACCEPT with SDU " + std::to_string(sdu));
        }
        link.channel->set_sdu(sdu);
        if (link.version >= kVersionAcceptFlags && p.size() >= 37) {
          link.accept_flags = u32_at(p, 33);
        }
        return {Attempt::Outcome::kAccepted, {}, {}, {}};
      }
      case packet_type::kRefuse: {
        const std::uint16_t length = u16_at(p, 2);
        const std::string text = p.substr(4, length);
        return {Attempt::Outcome::kRefused, refusal_message(text), {}, {}};
      }
      case packet_type::kRedirect: {
        const std::uint16_t length = u16_at(p, 0);
        std::string body = p.substr(2);
        if (body.size() < length) {
          const Packet more = link.channel->receive();
          if (more.type != packet_type::kData || more.payload.size() < 2) {
            throw ProtocolError("a REDIRECT without its data");
          }
          body = more.payload.substr(2);
        }
        body.resize(std::min<std::size_t>(body.size(), length));
        const auto nul = body.find('\0');
        Attempt redirect{Attempt::Outcome::kRedirected, {}, {}, {}};
        redirect.next = redirect_address(body.substr(0, nul));
        redirect.next_data = nul == std::string::npos ? data : body.substr(nul + 1);
        return redirect;
      }
      case packet_type::kResend:
        if (resends >= kMaxResends) {
          throw ProtocolError("the listener keeps asking to resend the connect request");
        }
        send_connect(*link.channel, data, flags);
        continue;
      default:
        throw ProtocolError("packet type " + std::to_string(answer.type) + " in answer to CONNECT");
    }
  }
}

}  // namespace

ClientIdentity local_identity() {
  ClientIdentity id;
  id.machine = platform::host_name();
  id.os_user = platform::user_name();
  id.pid = std::to_string(platform::process_id());
  return id;
}

std::string refusal_message(std::string_view text) {
  int code = 0;
  if (const auto at = text.find("(ERR="); at != std::string_view::npos) {
    code = std::atoi(std::string(text.substr(at + 5, 10)).c_str());
  }
  const char* meaning = "TNS:connection refused by the listener";
  switch (code) {
    case 12505:
      meaning = "TNS:listener does not currently know of SID given in connect descriptor";
      break;
    case 12514:
      meaning = "TNS:listener does not currently know of service requested in connect descriptor";
      break;
    case 12516:
    case 12519:
    case 12520:
      meaning = "TNS:listener could not find available handler for the requested type of server";
      break;
    default:
      break;
  }
  if (code == 0) {
    code = 12564;
  }
  std::string digits = std::to_string(code);
  digits.insert(0, digits.size() < 5 ? 5 - digits.size() : 0, '0');
  return "ORA-" + digits + ": " + meaning;
}

Link open_link(const ConnectTarget& target, const ClientIdentity& identity,
               const Timeouts& timeouts, const TransportFactory& factory) {
  const std::string descriptor =
      connect_descriptor(target, identity.program, identity.machine, identity.os_user);
  std::string failures;
  for (const Address& first : target.addresses) {
    Address address = first;
    std::string data = descriptor;
    std::uint8_t flags = 0;
    try {
      for (int hop = 0;; ++hop) {
        // The connect timeout covers the whole of one address: resolution, connect, answer.
        const auto started = std::chrono::steady_clock::now();
        Link link;
        link.address = address;
        link.transport = factory(address.host, address.port, timeouts);
        link.channel = std::make_unique<PacketChannel>(*link.transport);
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        link.transport->set_read_timeout(
            std::max(timeouts.connect - spent, std::chrono::milliseconds(1)));
        Attempt attempt = negotiate(link, data, flags);
        if (attempt.outcome == Attempt::Outcome::kAccepted) {
          link.transport->set_read_timeout(timeouts.read);
          return link;
        }
        if (attempt.outcome == Attempt::Outcome::kRefused) {
          failures += (failures.empty() ? "" : "; ") + attempt.message;
          break;
        }
        if (hop >= kMaxRedirects) {
          throw ProtocolError("too many listener redirects");
        }
        address = attempt.next;
        data = attempt.next_data;
        flags = kPacketFlagRedirected;
      }
    } catch (const UnsupportedServer&) {
      throw;
    } catch (const ProtocolError&) {
      throw;
    } catch (const LinkError& e) {
      failures += (failures.empty() ? "" : "; ") + std::string(e.what());
    }
  }
  throw LinkError(failures.starts_with("ORA-") ? failures
                                               : "Oracle connection failed: " + failures);
}

}  // namespace merovan::db::oracle
