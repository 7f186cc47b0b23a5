#include <string>
#include <vector>

#include "queries/listings.hpp"

namespace merovan::queries {
namespace {

// A phone without "(", ")" and "-" and outer blanks: its first two characters are the area
// code, the rest (at most 500) the number.
std::vector<std::string> phone_split(const std::string& column, const std::string& ddd_alias,
                                     const std::string& number_alias) {
  const std::string cleaned =
      "TRIM(REPLACE(REPLACE(REPLACE(CLIENTE." + column + ", '(', ''), ')', ''), '-', ''))";
  return {"SUBSTR(" + cleaned + ", 1,2) " + ddd_alias,
          "SUBSTR(" + cleaned + ", 3,500) " + number_alias};
}

std::string customer_fields() {
  std::vector<std::string> expressions = {
      "CLI_ID CODIGO",
      "DECODE(CLI_GEN_ID_TP_PESSOA_DE,1,'F',2,'J') TIPO_PESSOA",
      "TRIM(CLIENTE.CLI_RAZAO_SOCIAL) RAZAO_SOCIAL",
      "TRIM(CLIENTE.CLI_FANTASIA) NOME_FANTASIA",
      "CLIENTE.CLI_CGC_CPF CNPJ",
      "CLIENTE.CLI_INS_ESTAD IE",
      "CLIENTE.CLI_EMAIL EMAIL",
      "CLIENTE.CLI_OBS OBSERVACAO",
      "TO_CHAR(CLIENTE.CLI_DTA_CAD, 'DD/MM/RRRR') DATA_CADASTRO",
      "CLIENTE_E.CLIE_ENDERECO ENDERECO",
      "CLIENTE_E.CLIE_COMPLEMENTO BAIRRO",
      "CIDADE.GEN_DESCRICAO CIDADE",
      "CIDADE.GENA_DESCRICAO UF",
      "CLIENTE_E.CLIE_CEP CEP"};
  for (const auto& split : {phone_split("CLI_TELEF1", "DDD1", "TELEFONE1"),
                            phone_split("CLI_TELEF2", "DDD2", "TELEFONE2"),
                            phone_split("CLI_TELEF3", "DDD3", "TELEFONE3")}) {
    expressions.insert(expressions.end(), split.begin(), split.end());
  }
  std::string fields = " ";
  for (std::size_t i = 0; i < expressions.size(); ++i) {
    fields += i == 0 ? "" : "  ,";
    fields += expressions[i];
  }
  return fields + " ";
}

constexpr ListingKind kCustomers{
    .operation = "ListarClientes", .list_key = "clientes", .log_label = "clientes:"};
// The salespeople answer under their own key but name their rows "dados:" in the log.
constexpr ListingKind kSalespeople{
    .operation = "ListarVendedores", .list_key = "vendedores", .log_label = "dados:"};

}  // namespace

ListingClauses customer_clauses(std::int32_t empId) {
  ListingClauses clauses;
  clauses._sqlFields = customer_fields();
  clauses._sqlFromAndJoins =
      "  FROM CLIENTE"
      "  INNER JOIN CLIENTE_E ON (CLIENTE_E.CLIE_CLI_EMP_ID = CLI_EMP_ID AND CLIE_CLI_ID = CLI_ID)"
      "  INNER JOIN GENER$V CIDADE ON (CIDADE.GEN_TGEN_ID = CLIE_GEN_TGEN_ID_CIDADE_DE  AND "
      "CIDADE.GEN_EMP_ID = CLIE_GEN_EMP_ID_CIDADE_DE  AND CIDADE.GEN_ID = CLIE_GEN_ID_CIDADE_DE) ";
  // Active customers (status 99999) with their main address (generic code 5017/0/2).
  clauses._sqlWhereBasic =
      "  WHERE  CLIENTE.CLI_GEN_ID_STATUS_DE = 99999  AND CLIENTE.CLI_EMP_ID = " +
      std::to_string(empId) +
      " AND CLIENTE_E.CLIE_GEN_TGEN_ID  = 5017  AND CLIENTE_E.CLIE_GEN_EMP_ID  = 0  AND "
      "CLIENTE_E.CLIE_GEN_ID  = 2 ";
  return clauses;
}

ListingClauses salesperson_clauses(std::int32_t empId) {
  return {"GEN_ID VEND_ID, GEN_DESCRICAO VEND_NOME", " FROM GENER ",
          " WHERE GEN_TGEN_ID = 920 AND GEN_EMP_ID = " + std::to_string(empId)};
}

json::Value ListarClientes(service::TDmMerovan& dm, const json::Value& request) {
  return run_listing(dm, request, kCustomers, customer_clauses(dm.empId()));
}

json::Value ListarVendedores(service::TDmMerovan& dm, const json::Value& request) {
  return run_listing(dm, request, kSalespeople, salesperson_clauses(dm.empId()));
}

}  // namespace merovan::queries
