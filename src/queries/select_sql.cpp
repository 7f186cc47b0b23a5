#include <string>
#include <utility>

#include "api/envelope.hpp"
#include "base/text.hpp"
#include "queries/listings.hpp"
#include "service/config.hpp"

namespace merovan::queries {
namespace {

// Every occurrence of `name`, left to right; what `value` brings in is not searched again.
std::string replace_all(const std::string& text, const std::string& name,
                        const std::string& value) {
  if (name.empty()) {
    return text;
  }
  std::string out;
  std::size_t from = 0;
  for (auto at = text.find(name); at != std::string::npos; at = text.find(name, from)) {
    out.append(text, from, at - from);
    out += value;
    from = at + name.size();
  }
  out.append(text, from, std::string::npos);
  return out;
}

constexpr ListingKind kSelect{.operation = "SelectSQL", .list_key = "dados", .log_label = "dados:"};

}  // namespace

std::string SubstituirVariaveisSql(std::string_view strSQL) {
  const auto config = service::read_config();
  std::string text = to_upper_utf8(strSQL);
  for (const auto& entry : config.read_section("VARS")) {
    // A name written twice takes its first value, as every other reading of the file does.
    const auto& name = entry.first;
    text = replace_all(text, name, config.read_string("VARS", name).value_or(std::string()));
  }
  return text;
}

json::Value SelectSQL(service::TDmMerovan& dm, const json::Value& request) {
  dm.HandleLog("=> SelectSQL");
  const std::string pagina = api::JsonGetStringValue(&request, "pagina");
  const std::string registrosPorPagina = api::JsonGetStringValue(&request, "registrosPorPagina");
  const std::string sql = api::JsonGetStringValue(&request, "sql");
  check_page_numbers(pagina, registrosPorPagina);

  const std::string statement = SubstituirVariaveisSql(sql);
  const std::int32_t total = run_count(dm, "SELECT COUNT(*) as QTDE FROM (" + statement + ")");
  json::Value rows = fetch_page(dm, page_window(statement, pagina, registrosPorPagina));
  return paged_result(dm, kSelect, pagina, registrosPorPagina, total, std::move(rows));
}

}  // namespace merovan::queries
