#pragma once
// Cash register sessions: one row per register and company in CUPOM_FISCAL_CAIXA. Opening
// creates the row or clears its closing date, closing is the ERP's FECHAR_CAIXA, and the
// status reads the row (0 no row, 1 open, 2 closed).
//
// The operations take the request's data module and body object and return a new envelope;
// each statement commits by itself. Simultaneous first openings of one register leave one row
// and all answer as openings: within this process they run one at a time, and an insert that
// meets the table's unique constraint (another server inserted first) reopens that row instead.
// "numeroCaixa" is spliced bare, so it must be an optional sign and decimal digits: anything
// else fails with EConvertError before any statement runs.
#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "service/data_module.hpp"

namespace merovan::pos {

json::Value AbrirCaixa(service::TDmMerovan& dm, const json::Value& request);
json::Value FecharCaixa(service::TDmMerovan& dm, const json::Value& request);
json::Value SituacaoCaixa(service::TDmMerovan& dm, const json::Value& request);

// The statement texts, for a register number already checked. The ERP reads the number
// directly followed by AND as two conditions, so no blank stands between them.
std::string register_count_query(std::string_view numeroCaixa, std::int32_t empId);
std::string register_reopen_update(std::string_view numeroCaixa, std::int32_t empId);
std::string register_insert(std::string_view numeroCaixa, std::int32_t empId);
std::string register_close_block(std::string_view numeroCaixa, std::int32_t empId);
std::string register_status_query(std::string_view numeroCaixa, std::int32_t empId);

}  // namespace merovan::pos
