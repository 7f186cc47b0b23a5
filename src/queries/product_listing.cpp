#include <string>
#include <vector>

#include "base/text.hpp"
#include "queries/listings.hpp"

namespace merovan::queries {
namespace {

using Lines = std::vector<std::string>;

void add(Lines& lstFields, const Lines& lines) {
  lstFields.insert(lstFields.end(), lines.begin(), lines.end());
}

// The fiscal operation that the company's NFC-e parameters name.
constexpr const char* kNfceOperation =
    "(SELECT PNFCE_OPER_ID  FROM PARAM_NFCE WHERE PNFCE_EMP_ID = PROD_EMP_ID AND ROWNUM = 1)";
// The regime flags of the company and of the product, each 'N' when not set.
constexpr const char* kCompanyFlagDecode =
    "DECODE((SELECT NVL(EMP_PARTICIPA_LEI_13097, 'N') FROM EMPRESA WHERE EMP_ID = PROD_EMP_ID), "
    "'N',";
constexpr const char* kProductFlagDecode =
    "'S', DECODE( (SELECT NVL(PROF_LEI_13097, 'N') FROM PRODUTO_FAT WHERE PROF_PROD_EMP_ID = "
    "PROD_EMP_ID AND PROF_PROD_ID = PROD_ID),";

// A default rate of the company's generic codes (type 945): 66 for COFINS, 55 for PIS.
std::string default_rate(const std::string& company, const std::string& id) {
  return "(SELECT GEN_NUMBER1 FROM GENER WHERE GEN_TGEN_ID = 945 AND GEN_EMP_ID = " + company +
         " AND GEN_ID = " + id + "),";
}

// The fiscal operation's value for the product: its row in OPERACAO_PRODUTO_CFO for the
// operation that the company's NFC-e parameters name. Opens an NVL that a default closes.
Lines operation_lookup(const std::string& column) {
  return {"NVL( (SELECT",
          column,
          "FROM OPERACAO_PRODUTO_CFO",
          "WHERE OPER_PROD_ID = PROD_ID",
          "AND OPER_PROD_EMP_ID = PROD_EMP_ID",
          std::string("AND OPER_OPER_ID =  ") + kNfceOperation,
          "AND ROWNUM = 1",
          "),"};
}

// The operation's own value, when the product has none.
Lines operation_default(const std::string& column, const std::string& alias) {
  return {"(SELECT",
          column,
          "FROM OPERACAO_FAT",
          std::string("WHERE OPER_ID = ") + kNfceOperation,
          "AND OPER_EMP_ID = PROD_EMP_ID",
          "AND OPER_SITUACAO = 'H'",
          "AND ROWNUM=1)) " + alias + ","};
}

// The product's law 13097 item with the latest date of qualification 1.
Lines law_item_lookup() {
  return {"FROM PARAM_LEI_13097_ITEM I",
          "WHERE (PLI_EMP_ID, PLI_PAR_EMP_ID, PLI_PAR_TIPO_QUALIFICACAO,",
          "PLI_PAR_DATA_VIGENCIA, PLI_PROD_EMP_ID, PLI_PROD_ID) IN",
          "(SELECT PLI_EMP_ID,",
          "PLI_PAR_EMP_ID,",
          "PLI_PAR_TIPO_QUALIFICACAO,",
          "MAX(PLI_PAR_DATA_VIGENCIA),",
          "PLI_PROD_EMP_ID,",
          "PLI_PROD_ID",
          "FROM PARAM_LEI_13097_ITEM I",
          "WHERE I.PLI_EMP_ID = PROD_EMP_ID",
          "AND I.PLI_PROD_ID = PROD_ID",
          "AND PLI_PAR_TIPO_QUALIFICACAO = 1",
          "GROUP BY PLI_EMP_ID,",
          "PLI_PAR_EMP_ID,",
          "PLI_PROD_EMP_ID,",
          "PLI_PROD_ID,",
          "PLI_PAR_TIPO_QUALIFICACAO)",
          "AND PLI_EMP_ID = PROD_EMP_ID",
          "AND PLI_PAR_EMP_ID = PROD_EMP_ID",
          "AND PLI_PAR_TIPO_QUALIFICACAO = 1",
          "AND PLI_PROD_EMP_ID = PROD_EMP_ID",
          "AND PLI_PROD_ID = PROD_ID"};
}

// The COFINS rate: the company's default unless both company and product take part in the
// law 13097 regime, then the law item's rate.
Lines rate_rule_cofins() {
  Lines lines = {"NVL((",
                 kCompanyFlagDecode,
                 default_rate("PROD_EMP_ID", "66"),
                 kProductFlagDecode,
                 "'N', " + default_rate("PROD_EMP_ID", "66"),
                 "'S', (",
                 "SELECT",
                 "I.PLI_ALIQ_COFINS"};
  add(lines, law_item_lookup());
  add(lines, {"", ")))", "),0) ALIQ_COFINS,"});
  return lines;
}

// The PIS rate, shaped as the COFINS one; outside the regime the ERP reads company 2's default.
Lines rate_rule_pis() {
  Lines lines = {"NVL(",
                 kCompanyFlagDecode,
                 default_rate("2", "55"),
                 kProductFlagDecode,
                 "'N', " + default_rate("PROD_EMP_ID", "55"),
                 "'S', (",
                 "SELECT",
                 "PLI_ALIQ_PIS"};
  add(lines, law_item_lookup());
  add(lines, {")))", ",0) ALIQ_PIS,"});
  return lines;
}

// A minimum value of the regime, decided by the product's own flag alone.
Lines minimum_rule(const std::string& column, const std::string& alias) {
  Lines lines = {"(DECODE(NVL(PFAT.PROF_LEI_13097, 'N'), 'S', (SELECT", column};
  Lines lookup = law_item_lookup();
  lookup.back() = "AND PLI_PROD_ID = PROD_ID),0 )) " + alias + ",";
  add(lines, lookup);
  return lines;
}

std::string product_fields() {
  Lines lstFields = {"PRODUTO.PROD_ID CODIGO,",
                     "PRODUTO.PROD_DESC DESCRICAO,",
                     "PRODUTO.PROD_DESC ABREVIATURA,",
                     "TRIM(PRODUTO.PROD_COD_BAR) GTIN,",
                     "PRODUTO.PROD_UN_VDA UND_VDA ,",
                     "COALESCE(PFAT.PROF_ACEITA_DECIMAL, 'N') FLG_DECIMAL,",
                     "PFIS.PROF_COD_CEST CEST,",
                     "0 ORIGEM_MERCADORIA,",
                     "TRIM(PRODUTO.PROD_COD_BAR) REFERENCIA,",
                     "PFIS.PROF_GEN_ID NCM,",
                     "COALESCE(PFAT.PROF_ALIQ_ICM, 0) ALIQ_ICM,",
                     "COALESCE(PFAT.PROF_ALIQ_ICM_RED, 0) RED_ALIQ_ICM,"};
  add(lstFields, operation_lookup("OPER_CFO"));
  add(lstFields, operation_default("OPER_GEN_ID_COD_FISCAL_DE", "CFOP"));
  lstFields.emplace_back("");
  add(lstFields, operation_lookup("OPER_SIT_TRIBUTARIA"));
  lstFields.emplace_back("'00') CST_ICMS,");
  add(lstFields, operation_lookup("OPER_CST_PIS_COFINS"));
  add(lstFields, operation_default("OPER_CST_PIS_COFINS", "CST_PIS"));
  add(lstFields, operation_lookup("OPER_CST_PIS_COFINS"));
  add(lstFields, operation_default("OPER_CST_PIS_COFINS", "CST_COFINS"));
  add(lstFields, rate_rule_cofins());
  add(lstFields, rate_rule_pis());
  add(lstFields, minimum_rule("PLI_VLR_PIS_MIN", "PAUTA_MIN_PIS"));
  add(lstFields, minimum_rule("PLI_VLR_COFINS_MIN", "PAUTA_MIN_COFINS"));
  add(lstFields, {"SUBGRUPO.GEN_DESCRICAO GRUPO,", "TAB.TPRC_PRC_FINAL PRECO_FINAL,",
                  "'' COD_EX_TIPI,", "PROC_LITRAGEM LITRAGEM,", "PROC_FATOR_CX FATOR_CAIXA,",
                  "COALESCE(PFAT.PROF_LEI_13097, 'N') LEI13097"});

  std::string text;
  for (std::size_t i = 0; i < lstFields.size(); ++i) {
    text += i == 0 ? "      " : "\r\n      ";  // layout only
    text += lstFields[i];
  }
  return std::string(trim(text));
}

const char* const kProductFromAndJoins =
    "FROM PRODUTO INNER JOIN PRODUTO_FAT PFAT ON (PFAT.PROF_PROD_EMP_ID = PROD_EMP_ID AND "
    "PFAT.PROF_PROD_ID = PROD_ID)\r\n"
    " INNER JOIN PRODUTO_FIS PFIS ON (PFIS.PROF_PROD_EMP_ID = PROD_EMP_ID AND PFIS.PROF_PROD_ID "
    "= PROD_ID)\r\n"
    " INNER JOIN PRODUTO_C ON (PROC_PROD_EMP_ID = PROD_EMP_ID AND PROC_PROD_ID = PROD_ID)\r\n"
    " INNER JOIN TAB_PRECO TAB ON (TAB.TPRC_PROD_EMP_ID = PROD_EMP_ID AND TAB.TPRC_PROD_ID = "
    "PROD_ID)\r\n"
    " INNER JOIN GENER SUBGRUPO ON (SUBGRUPO.GEN_TGEN_ID = PROC_GEN_TGEN_ID_CATEGORIA_DE AND "
    "SUBGRUPO.GEN_EMP_ID = PROC_GEN_EMP_ID_CATEGORIA_DE AND SUBGRUPO.GEN_ID = "
    "PROC_GEN_ID_CATEGORIA_DE)\r\n"
    " INNER JOIN GENER_A ON (GENER_A.GENA_GEN_TGEN_ID = SUBGRUPO.GEN_TGEN_ID AND "
    "GENER_A.GENA_GEN_EMP_ID = SUBGRUPO.GEN_EMP_ID AND GENER_A.GENA_GEN_ID = SUBGRUPO.GEN_ID)\r\n"
    // The owner columns are cut at 30 characters in the ERP's schema, and named so.
    " INNER JOIN GENER GRUPO ON (GRUPO.GEN_TGEN_ID  = GENER_A.GENA_GEN_TGEN_ID_PROPRIETARIO_ "
    "AND GRUPO.GEN_EMP_ID  = GENER_A.GENA_GEN_EMP_ID_PROPRIETARIO_D AND GRUPO.GEN_ID = "
    "GENER_A.GENA_GEN_ID_PROPRIETARIO_DE)\r\n";

// The company's products whose price row in the NFC-e price table is the latest one in force
// and still valid today.
std::string product_where_basic(std::int32_t empId) {
  const std::string e = std::to_string(empId);
  std::string where;
  for (const std::string& line : {
           " WHERE PROD_EMP_ID = " + e,
           std::string(" AND TAB.TPRC_GEN_ID ="),
           std::string(" (SELECT"),
           std::string("   PNFCE_TPRC_GEN_ID"),
           std::string(" from PARAM_NFCE"),
           std::string(" WHERE"),
           "  PNFCE_EMP_ID = " + e + ")",
           std::string(" AND TAB.TPRC_DTA_VIGENCIA = ( SELECT MAX(TPRC_DTA_VIGENCIA) FROM "
                       "TAB_PRECO TAB1 WHERE"),
           std::string(" TRUNC(TAB1.TPRC_DTA_VIGENCIA) <= TRUNC(SYSDATE) AND "
                       "TRUNC(TAB.TPRC_DTA_VALIDADE) >= TRUNC(SYSDATE)"),
           std::string(" AND TAB1.TPRC_PROD_ID = TAB.TPRC_PROD_ID AND TAB1.TPRC_PROD_EMP_ID = "
                       "TAB.TPRC_PROD_EMP_ID"),
           std::string(" AND TAB1.TPRC_GEN_TGEN_ID = TAB.TPRC_GEN_TGEN_ID AND "
                       "TAB1.TPRC_GEN_EMP_ID = TAB.TPRC_GEN_EMP_ID"),
           std::string(" AND TAB1.TPRC_GEN_ID = TAB.TPRC_GEN_ID)"),
       }) {
    where += line;
    where += "\r\n";
  }
  return where;
}

constexpr ListingKind kProducts{.operation = "ListarProdutos",
                                .list_key = "produtos",
                                .log_label = "produtos:",
                                .count_honours_filter = true,
                                .skip_page_when_nothing_counted = true};

}  // namespace

ListingClauses product_clauses(std::int32_t empId) {
  return {product_fields(), kProductFromAndJoins, product_where_basic(empId)};
}

json::Value ListarProdutos(service::TDmMerovan& dm, const json::Value& request) {
  return run_listing(dm, request, kProducts, product_clauses(dm.empId()));
}

}  // namespace merovan::queries
