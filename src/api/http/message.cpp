#include "api/http/message.hpp"

#include "base/text.hpp"

namespace merovan::api::http {

std::optional<std::string_view> Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals_ascii(key, name)) {
      return std::string_view(value);
    }
  }
  return std::nullopt;
}

void Response::set_text(int new_status, std::string text, std::string type) {
  status = new_status;
  content.reset();
  body = std::move(text);
  content_type = std::move(type);
  content_encoding.clear();
}

void Response::set_content(int new_status, json::Value value) {
  status = new_status;
  content = std::move(value);
}

namespace {}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_digit_value(text[i + 1]);
      const int low = hex_digit_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string path_of_target(std::string_view target) {
  return percent_decode(target.substr(0, target.find_first_of("?#")));
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace merovan::api::http
