#include "db/oracle/connect_string.hpp"

#include <charconv>

#include "base/failure.hpp"
#include "base/text.hpp"

namespace merovan::db::oracle {
namespace {

[[noreturn]] void bad(const std::string& why) {
  throw Failure(kinds::kDatabase, "Invalid Oracle connect string: " + why);
}

class DescriptorParser {
 public:
  explicit DescriptorParser(std::string_view text) : text_(text) {}

  DescriptorNode parse_all() {
    DescriptorNode node = parse_node();
    skip_blanks();
    if (pos_ != text_.size()) {
      bad("unexpected text after the closing parenthesis at position " + std::to_string(pos_));
    }
    return node;
  }

 private:
  void skip_blanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\r' || text_[pos_] == '\n')) {
      ++pos_;
    }
  }

  void expect(char c) {
    skip_blanks();
    if (pos_ >= text_.size() || text_[pos_] != c) {
      bad(std::string("expected '") + c + "' at position " + std::to_string(pos_));
    }
    ++pos_;
  }

  DescriptorNode parse_node() {
    if (++depth_ > 16) {
      bad("nested too deeply");
    }
    expect('(');
    skip_blanks();
    const std::size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] != '=' && text_[pos_] != '(' && text_[pos_] != ')') {
      ++pos_;
    }
    DescriptorNode node;
    node.key = std::string(trim(text_.substr(start, pos_ - start)));
    if (node.key.empty()) {
      bad("an entry without a name at position " + std::to_string(start));
    }
    expect('=');
    skip_blanks();
    if (pos_ < text_.size() && text_[pos_] == '(') {
      while (pos_ < text_.size() && text_[pos_] == '(') {
        node.children.push_back(parse_node());
        skip_blanks();
      }
    } else {
      const std::size_t value_start = pos_;
      while (pos_ < text_.size() && text_[pos_] != ')' && text_[pos_] != '(') {
        ++pos_;
      }
      node.value = std::string(trim(text_.substr(value_start, pos_ - value_start)));
    }
    expect(')');
    --depth_;
    return node;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

const DescriptorNode* child(const DescriptorNode& node, std::string_view key) {
  for (const auto& c : node.children) {
    if (iequals_ascii(c.key, key)) {
      return &c;
    }
  }
  return nullptr;
}

std::string child_value(const DescriptorNode& node, std::string_view key) {
  const DescriptorNode* c = child(node, key);
  return c ? c->value : std::string();
}

int parse_port(std::string_view text) {
  int port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size() || port <= 0 || port > 65535) {
    bad("invalid port \"" + std::string(text) + "\"");
  }
  return port;
}

Address parse_address(const DescriptorNode& node) {
  const std::string protocol = child_value(node, "PROTOCOL");
  if (!protocol.empty() && !iequals_ascii(protocol, "TCP")) {
    bad("protocol " + protocol + " is not supported (only TCP)");
  }
  Address address;
  address.host = child_value(node, "HOST");
  if (address.host.empty()) {
    bad("an ADDRESS without HOST");
  }
  const std::string port = child_value(node, "PORT");
  if (!port.empty()) {
    address.port = parse_port(port);
  }
  return address;
}

void collect_addresses(const DescriptorNode& node, std::vector<Address>& out) {
  for (const auto& c : node.children) {
    if (iequals_ascii(c.key, "ADDRESS")) {
      out.push_back(parse_address(c));
    } else if (iequals_ascii(c.key, "ADDRESS_LIST")) {
      collect_addresses(c, out);
    }
  }
}

ConnectTarget from_description(DescriptorNode description) {
  if (iequals_ascii(description.key, "DESCRIPTION_LIST")) {
    bad("DESCRIPTION_LIST is not supported; give one DESCRIPTION with several ADDRESS entries");
  }
  if (!iequals_ascii(description.key, "DESCRIPTION")) {
    bad("a descriptor starts with (DESCRIPTION=");
  }
  ConnectTarget target;
  collect_addresses(description, target.addresses);
  if (target.addresses.empty()) {
    bad("no ADDRESS in the descriptor");
  }
  const DescriptorNode* data = child(description, "CONNECT_DATA");
  if (data == nullptr) {
    bad("no CONNECT_DATA in the descriptor");
  }
  target.service_name = child_value(*data, "SERVICE_NAME");
  target.sid = child_value(*data, "SID");
  target.server = to_upper_ascii(child_value(*data, "SERVER"));
  target.pool_connection_class = child_value(*data, "POOL_CONNECTION_CLASS");
  target.pool_purity = to_upper_ascii(child_value(*data, "POOL_PURITY"));
  if (target.service_name.empty() && target.sid.empty()) {
    bad("CONNECT_DATA names neither SERVICE_NAME nor SID");
  }
  target.description = std::move(description);
  return target;
}

DescriptorNode leaf(std::string key, std::string value) {
  return DescriptorNode{std::move(key), std::move(value), {}};
}

ConnectTarget parse_easy_connect(std::string_view text) {
  if (text.starts_with("//")) {
    text.remove_prefix(2);
  }
  std::string_view service;
  if (const auto slash = text.find('/'); slash != std::string_view::npos) {
    service = text.substr(slash + 1);
    text = text.substr(0, slash);
  }
  if (const auto colon = service.find_first_of(":?"); colon != std::string_view::npos) {
    bad("server type and options in Easy Connect are not supported; use a descriptor");
  }
  Address address;
  std::string_view host = text;
  if (host.starts_with('[')) {
    const auto close = host.find(']');
    if (close == std::string_view::npos) {
      bad("unclosed '[' in the host");
    }
    address.host = std::string(host.substr(1, close - 1));
    host.remove_prefix(close + 1);
    if (host.starts_with(':')) {
      address.port = parse_port(host.substr(1));
    } else if (!host.empty()) {
      bad("unexpected text after the host");
    }
  } else {
    if (const auto colon = host.find(':'); colon != std::string_view::npos) {
      address.port = parse_port(host.substr(colon + 1));
      host = host.substr(0, colon);
    }
    address.host = std::string(host);
  }
  if (address.host.empty()) {
    bad("no host");
  }
  DescriptorNode addr{"ADDRESS",
                      {},
                      {leaf("PROTOCOL", "tcp"), leaf("HOST", address.host),
                       leaf("PORT", std::to_string(address.port))}};
  DescriptorNode data{"CONNECT_DATA", {}, {leaf("SERVICE_NAME", std::string(service))}};
  if (service.empty()) {
    bad("Easy Connect needs a service name: host[:port]/service");
  }
  return from_description(DescriptorNode{"DESCRIPTION", {}, {std::move(addr), std::move(data)}});
}

}  // namespace

ConnectTarget parse_connect_string(std::string_view text) {
  text = trim(text);
  if (text.empty()) {
    bad("empty");
  }
  if (text.front() == '(') {
    return from_description(DescriptorParser(text).parse_all());
  }
  if (text.find_first_of("()= \t") != std::string_view::npos) {
    bad("neither a descriptor nor host[:port]/service");
  }
  return parse_easy_connect(text);
}

std::string to_text(const DescriptorNode& node) {
  std::string out = "(" + node.key + "=";
  if (node.children.empty()) {
    out += node.value;
  }
  for (const auto& c : node.children) {
    out += to_text(c);
  }
  return out + ")";
}

std::string connect_descriptor(const ConnectTarget& target, std::string_view program,
                               std::string_view machine, std::string_view os_user) {
  DescriptorNode description = target.description;
  for (auto& c : description.children) {
    if (iequals_ascii(c.key, "CONNECT_DATA") && child(c, "CID") == nullptr) {
      c.children.push_back(
          DescriptorNode{"CID",
                         {},
                         {leaf("PROGRAM", std::string(program)), leaf("HOST", std::string(machine)),
                          leaf("USER", std::string(os_user))}});
    }
  }
  return to_text(description);
}

Address redirect_address(std::string_view descriptor) {
  descriptor = trim(descriptor);
  const DescriptorNode node = DescriptorParser(descriptor).parse_all();
  std::vector<Address> found;
  if (iequals_ascii(node.key, "ADDRESS")) {
    found.push_back(parse_address(node));
  } else {
    collect_addresses(node, found);
  }
  if (found.empty()) {
    bad("a redirect without an address");
  }
  return found.front();
}

}  // namespace merovan::db::oracle
