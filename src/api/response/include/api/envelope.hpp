#pragma once
// The common answer shapes: the response envelope of the cash-register and receipt
// operations, the online answer, and the reading of request values.
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "service/data_module.hpp"

namespace merovan::api {

// The envelope: "sucesso" as the string "true"/"false", "mensagem", then "dados" and "erro"
// only when their texts are one well-formed JSON value. Logs its block through the data
// module first; a log failure propagates before anything is built.
// The ERP side knows the envelope by this name, so it keeps its leading underscore.
json::Value _Result(  // NOLINT(bugprone-reserved-identifier)
    service::TDmMerovan& dm, bool sucesso, std::string_view mensagem, std::string_view dados = {},
    std::string_view erro = {});

// The fixed answer of the token-check route; logs nothing, touches no database.
json::Value GetOnline();

// A request member as text: its log form with every double quote removed; the empty text
// when the object or the member (matched case-sensitively, first of duplicates) is absent.
std::string JsonGetStringValue(const json::Value* JSON, std::string_view chave);

}  // namespace merovan::api
