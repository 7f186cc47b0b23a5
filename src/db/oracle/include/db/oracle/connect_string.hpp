#pragma once
// Connect strings: a TNS connect descriptor "(DESCRIPTION=(ADDRESS=...)(CONNECT_DATA=...))" or
// Easy Connect "[//]host[:port][/service]".
//
// The addresses are tried in the order given. SERVICE_NAME or SID picks the database; SERVER
// (DEDICATED, POOLED) and any other CONNECT_DATA entry pass through to the listener untouched.
// Anything we cannot serve (TCPS, several descriptions) fails here with a message naming it.
#include <string>
#include <string_view>
#include <vector>

namespace merovan::db::oracle {

struct Address {
  std::string host;
  int port = 1521;

  bool operator==(const Address&) const = default;
};

// One "(KEY=value)" or "(KEY=(...)(...))" of a descriptor; keys keep their spelling.
struct DescriptorNode {
  std::string key;
  std::string value;  // empty when the node has children
  std::vector<DescriptorNode> children;
};

struct ConnectTarget {
  std::vector<Address> addresses;
  std::string service_name;
  std::string sid;
  std::string server;  // DEDICATED, POOLED or empty
  // Pooled servers (DRCP): POOL_CONNECTION_CLASS and POOL_PURITY (SELF, NEW) as written.
  std::string pool_connection_class;
  std::string pool_purity;
  DescriptorNode description;
};

// Throws Failure("EUniError") naming what is wrong with the text.
ConnectTarget parse_connect_string(std::string_view text);

// The descriptor text sent in CONNECT: the description with a CID entry (program, host, user)
// added to its CONNECT_DATA.
std::string connect_descriptor(const ConnectTarget& target, std::string_view program,
                               std::string_view machine, std::string_view os_user);

// The text of one node, as a descriptor writes it.
std::string to_text(const DescriptorNode& node);

// Parses the part of a REDIRECT that names the next listener: its first ADDRESS.
Address redirect_address(std::string_view descriptor);

}  // namespace merovan::db::oracle
