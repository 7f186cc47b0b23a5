#include "pos/cash_register.hpp"

#include <exception>

#include "api/envelope.hpp"
#include "api/request_values.hpp"
#include "db/result_set.hpp"
#include "key_lock.hpp"
#include "statement_lines.hpp"

namespace merovan::pos {
namespace {

std::string register_condition(std::string_view numeroCaixa, std::int32_t empId) {
  return "WHERE CFC_ID = " + std::string(numeroCaixa) + "AND CFC_EMP_ID=" + std::to_string(empId);
}

// The register number as read, once it is known to be a whole decimal integer.
std::string read_register_number(const json::Value& request) {
  auto numeroCaixa = api::JsonGetStringValue(&request, "numeroCaixa");
  api::parse_integer_strict(numeroCaixa);
  return numeroCaixa;
}

}  // namespace

std::string register_count_query(std::string_view numeroCaixa, std::int32_t empId) {
  return lines(
      {"SELECT COUNT(*) FROM CUPOM_FISCAL_CAIXA " + register_condition(numeroCaixa, empId)});
}

std::string register_reopen_update(std::string_view numeroCaixa, std::int32_t empId) {
  return lines({"UPDATE cupom_fiscal_caixa SET cfc_dta_fechamento = null",
                register_condition(numeroCaixa, empId)});
}

std::string register_insert(std::string_view numeroCaixa, std::int32_t empId) {
  return lines(
      {"INSERT INTO cupom_fiscal_caixa",
       "  (cfc_id, cfc_emp_id, cfc_dta_abertura, cfc_dta_fechamento)", "VALUES",
       "  (" + std::string(numeroCaixa) + ", " + std::to_string(empId) + ", sysdate, null)"});
}

std::string register_close_block(std::string_view numeroCaixa, std::int32_t empId) {
  return "begin PKGCUPOMFISCAL_XML.FECHAR_CAIXA(" + std::to_string(empId) + ", " +
         std::string(numeroCaixa) + "); end;";
}

std::string register_status_query(std::string_view numeroCaixa, std::int32_t empId) {
  return lines({"SELECT", "   CFC_ID", "  ,CFC_DTA_ABERTURA", "  ,CFC_DTA_FECHAMENTO",
                "FROM CUPOM_FISCAL_CAIXA", register_condition(numeroCaixa, empId)});
}

json::Value AbrirCaixa(service::TDmMerovan& dm, const json::Value& request) {
  dm.HandleLog("=> AbrirCaixa");
  const auto numeroCaixa = read_register_number(request);
  // "7" and "07" name one register.
  const KeyLock lock("register", dm.empId(),
                     std::to_string(api::parse_integer_strict(numeroCaixa)));
  const auto count = dm.PrepareCons(register_count_query(numeroCaixa, dm.empId()));
  bool exists = db::first_field_as_integer(count->open()) != 0;
  if (!exists) {
    try {
      dm.PrepareCons(register_insert(numeroCaixa, dm.empId()))->execute();
    } catch (const std::exception& failure) {
      // Another server opened the register first: our open is then a reopening of its row.
      if (!is_unique_violation(failure)) {
        throw;
      }
      exists = true;
    }
  }
  if (exists) {
    dm.PrepareCons(register_reopen_update(numeroCaixa, dm.empId()))->execute();
  }
  return api::_Result(dm, true, "Caixa aberto com sucesso!");
}

json::Value FecharCaixa(service::TDmMerovan& dm, const json::Value& request) {
  dm.HandleLog("=> FecharCaixa");
  const auto numeroCaixa = read_register_number(request);
  dm.PrepareCons(register_close_block(numeroCaixa, dm.empId()))->execute();
  return api::_Result(dm, true, "Caixa fechado com sucesso!");
}

json::Value SituacaoCaixa(service::TDmMerovan& dm, const json::Value& request) {
  dm.HandleLog("=> SituacaoCaixa");
  const auto numeroCaixa = read_register_number(request);
  const auto status = dm.PrepareCons(register_status_query(numeroCaixa, dm.empId()));
  auto& rows = status->open();
  std::string situacao = "0";
  if (!rows.eof()) {
    situacao = db::is_null(rows.value(2)) ? "1" : "2";
  }
  return api::_Result(dm, true, "Situação do caixa", situacao);
}

}  // namespace merovan::pos
