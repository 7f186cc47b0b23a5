#include "api/envelope.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "json/text.hpp"

namespace merovan::api {

namespace {

// Trims every character at or below U+0020 from both ends: blanks, line breaks and all other
// control characters.
std::string_view trim_controls(std::string_view text) {
  const auto is_low = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && is_low(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && is_low(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

std::string result_log_block(bool sucesso, std::string_view mensagem, std::string_view dados,
                             std::string_view erro) {
  const std::string rule(76, '-');
  std::string block;
  for (const std::string& line :
       {rule, std::string("_Result"), rule, "sucesso: " + std::string(sucesso ? "true" : "false"),
        "mensagem: " + std::string(mensagem), "dados: " + std::string(dados),
        "erro: " + std::string(erro), std::string(), std::string(), std::string()}) {
    block += line;
    block += "\r\n";
  }
  return std::string(trim_controls(block));
}

}  // namespace

json::Value _Result(service::TDmMerovan& dm, bool sucesso, std::string_view mensagem,
                    std::string_view dados, std::string_view erro) {
  dm.HandleLog(result_log_block(sucesso, mensagem, dados, erro));

  json::Value envelope = json::Value::object();
  envelope.add("sucesso", json::Value::string(sucesso ? "true" : "false"));
  envelope.add("mensagem", json::Value::string(std::string(mensagem)));
  if (auto value = json::parse(dados)) {
    envelope.add("dados", std::move(*value));
  }
  if (auto value = json::parse(erro)) {
    envelope.add("erro", std::move(*value));
  }
  return envelope;
}

json::Value GetOnline() {
  json::Value online = json::Value::object();
  online.add("sucesso", json::Value::boolean(true));
  online.add("mensagem", json::Value::string("Token válido"));
  online.add("dados", json::Value::null());
  online.add("erro", json::Value::null());
  return online;
}

std::string JsonGetStringValue(const json::Value* JSON, std::string_view chave) {
  if (JSON == nullptr) {
    return {};
  }
  const json::Value* member = JSON->find(chave);
  if (member == nullptr) {
    return {};
  }
  std::string text = json::to_log(*member);
  text.erase(std::remove(text.begin(), text.end(), '"'), text.end());
  return text;
}

}  // namespace merovan::api
