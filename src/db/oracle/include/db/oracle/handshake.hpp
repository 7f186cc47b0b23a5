#pragma once
// Reaching the listener: CONNECT, then ACCEPT, REFUSE, REDIRECT or RESEND, over each address
// of the connect string in turn until one accepts.
//
// A REFUSE or an unreachable address moves on to the next address; when none accepts, the
// failure names what each one answered. A server that demands native network encryption or
// is older than 11.2 fails at once with a message naming the reason.
#include <cstdint>
#include <memory>
#include <string>

#include "db/oracle/connect_string.hpp"
#include "db/oracle/packet.hpp"
#include "db/oracle/transport.hpp"

namespace merovan::db::oracle {

struct ClientIdentity {
  std::string program = "merovan-server";
  std::string machine;
  std::string os_user;
  std::string terminal = "unknown";
  std::string pid;
};

ClientIdentity local_identity();

struct Link {
  std::unique_ptr<Transport> transport;
  std::unique_ptr<PacketChannel> channel;
  std::uint16_t version = 0;  // TNS version the server accepted
  std::uint32_t accept_flags = 0;
  Address address;
};

Link open_link(const ConnectTarget& target, const ClientIdentity& identity,
               const Timeouts& timeouts, const TransportFactory& factory);

// The listener's refusal text "(...(ERR=12514)...)" as "ORA-12514: <meaning>".
std::string refusal_message(std::string_view refuse_text);

}  // namespace merovan::db::oracle
