#include "erp_statements.hpp"

#include <string_view>

namespace merovan::db::sqlite::test {
namespace {

const std::string kCrLf = "\r\n";

std::string join(const std::vector<std::string>& parts, const std::string& separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    out += (i == 0 ? "" : separator) + parts[i];
  }
  return out;
}

void add(std::vector<std::string>& to, const std::vector<std::string>& lines) {
  to.insert(to.end(), lines.begin(), lines.end());
}

std::vector<std::string> operation_lookup(const std::string& column) {
  return {"NVL( (SELECT",
          column,
          "FROM OPERACAO_PRODUTO_CFO",
          "WHERE OPER_PROD_ID = PROD_ID",
          "AND OPER_PROD_EMP_ID = PROD_EMP_ID",
          "AND OPER_OPER_ID =  (SELECT PNFCE_OPER_ID  FROM PARAM_NFCE WHERE PNFCE_EMP_ID = "
          "PROD_EMP_ID AND ROWNUM = 1)",
          "AND ROWNUM = 1",
          "),"};
}

std::vector<std::string> operation_default(const std::string& column, const std::string& alias) {
  return {"(SELECT",
          column,
          "FROM OPERACAO_FAT",
          "WHERE OPER_ID = (SELECT PNFCE_OPER_ID  FROM PARAM_NFCE WHERE PNFCE_EMP_ID = PROD_EMP_ID "
          "AND ROWNUM = 1)",
          "AND OPER_EMP_ID = PROD_EMP_ID",
          "AND OPER_SITUACAO = 'H'",
          "AND ROWNUM=1)) " + alias + ","};
}

std::vector<std::string> law_item_lookup() {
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

std::vector<std::string> rate_rule_cofins() {
  std::vector<std::string> out = {
      "NVL((",
      "DECODE((SELECT NVL(EMP_PARTICIPA_LEI_13097, 'N') FROM EMPRESA WHERE EMP_ID = PROD_EMP_ID), "
      "'N',",
      "(SELECT GEN_NUMBER1 FROM GENER WHERE GEN_TGEN_ID = 945 AND GEN_EMP_ID = PROD_EMP_ID AND "
      "GEN_ID = 66),",
      "'S', DECODE( (SELECT NVL(PROF_LEI_13097, 'N') FROM PRODUTO_FAT WHERE PROF_PROD_EMP_ID = "
      "PROD_EMP_ID AND PROF_PROD_ID = PROD_ID),",
      "'N', (SELECT GEN_NUMBER1 FROM GENER WHERE GEN_TGEN_ID = 945 AND GEN_EMP_ID = PROD_EMP_ID "
      "AND GEN_ID = 66),",
      "'S', (",
      "SELECT",
      "I.PLI_ALIQ_COFINS"};
  add(out, law_item_lookup());
  add(out, {"", ")))", "),0) ALIQ_COFINS,"});
  return out;
}

std::vector<std::string> rate_rule_pis() {
  std::vector<std::string> out = {
      "NVL(",
      "DECODE((SELECT NVL(EMP_PARTICIPA_LEI_13097, 'N') FROM EMPRESA WHERE EMP_ID = PROD_EMP_ID), "
      "'N',",
      "(SELECT GEN_NUMBER1 FROM GENER WHERE GEN_TGEN_ID = 945 AND GEN_EMP_ID = 2 AND GEN_ID = 55),",
      "'S', DECODE( (SELECT NVL(PROF_LEI_13097, 'N') FROM PRODUTO_FAT WHERE PROF_PROD_EMP_ID = "
      "PROD_EMP_ID AND PROF_PROD_ID = PROD_ID),",
      "'N', (SELECT GEN_NUMBER1 FROM GENER WHERE GEN_TGEN_ID = 945 AND GEN_EMP_ID = PROD_EMP_ID "
      "AND GEN_ID = 55),",
      "'S', (",
      "SELECT",
      "PLI_ALIQ_PIS"};
  add(out, law_item_lookup());
  add(out, {")))", ",0) ALIQ_PIS,"});
  return out;
}

std::vector<std::string> minimum_rule(const std::string& column, const std::string& alias) {
  std::vector<std::string> out = {"(DECODE(NVL(PFAT.PROF_LEI_13097, 'N'), 'S', (SELECT", column};
  auto lookup = law_item_lookup();
  lookup.back() = "AND PLI_PROD_ID = PROD_ID),0 )) " + alias + ",";
  add(out, lookup);
  return out;
}

std::string trim_blanks(const std::string& text) {
  const auto b = text.find_first_not_of(" \r\n");
  const auto e = text.find_last_not_of(" \r\n");
  return b == std::string::npos ? "" : text.substr(b, e - b + 1);
}

}  // namespace

std::string read_back(const std::string& text) {
  std::string out;
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
        ++i;
      }
      out += line + kCrLf;
      line.clear();
    } else {
      line.push_back(c);
    }
  }
  if (!line.empty()) {
    out += line + kCrLf;
  }
  return out;
}

std::string lines(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    out += p + kCrLf;
  }
  return out;
}

std::string sql_quoted(const std::string& value) {
  std::string out = "'";
  for (const char c : value) {
    out += c == '\'' ? std::string("''") : std::string(1, c);
  }
  return out + "'";
}

ListingClauses product_clauses(int company) {
  const std::string e = std::to_string(company);
  std::vector<std::string> f = {"PRODUTO.PROD_ID CODIGO,",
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
  add(f, operation_lookup("OPER_CFO"));
  add(f, operation_default("OPER_GEN_ID_COD_FISCAL_DE", "CFOP"));
  f.emplace_back("");
  add(f, operation_lookup("OPER_SIT_TRIBUTARIA"));
  f.emplace_back("'00') CST_ICMS,");
  add(f, operation_lookup("OPER_CST_PIS_COFINS"));
  add(f, operation_default("OPER_CST_PIS_COFINS", "CST_PIS"));
  add(f, operation_lookup("OPER_CST_PIS_COFINS"));
  add(f, operation_default("OPER_CST_PIS_COFINS", "CST_COFINS"));
  add(f, rate_rule_cofins());
  add(f, rate_rule_pis());
  add(f, minimum_rule("PLI_VLR_PIS_MIN", "PAUTA_MIN_PIS"));
  add(f, minimum_rule("PLI_VLR_COFINS_MIN", "PAUTA_MIN_COFINS"));
  add(f, {"SUBGRUPO.GEN_DESCRICAO GRUPO,", "TAB.TPRC_PRC_FINAL PRECO_FINAL,", "'' COD_EX_TIPI,",
          "PROC_LITRAGEM LITRAGEM,", "PROC_FATOR_CX FATOR_CAIXA,",
          "COALESCE(PFAT.PROF_LEI_13097, 'N') LEI13097"});
  for (auto& line : f) {
    line = "      " + line;  // layout blanks, which carry no meaning
  }
  ListingClauses c;
  c.fields = trim_blanks(join(f, kCrLf));
  c.from_and_joins = lines(
      {"FROM PRODUTO INNER JOIN PRODUTO_FAT PFAT ON (PFAT.PROF_PROD_EMP_ID = PROD_EMP_ID AND "
       "PFAT.PROF_PROD_ID = PROD_ID)",
       " INNER JOIN PRODUTO_FIS PFIS ON (PFIS.PROF_PROD_EMP_ID = PROD_EMP_ID AND PFIS.PROF_PROD_ID "
       "= PROD_ID)",
       " INNER JOIN PRODUTO_C ON (PROC_PROD_EMP_ID = PROD_EMP_ID AND PROC_PROD_ID = PROD_ID)",
       " INNER JOIN TAB_PRECO TAB ON (TAB.TPRC_PROD_EMP_ID = PROD_EMP_ID AND TAB.TPRC_PROD_ID = "
       "PROD_ID)",
       " INNER JOIN GENER SUBGRUPO ON (SUBGRUPO.GEN_TGEN_ID = PROC_GEN_TGEN_ID_CATEGORIA_DE AND "
       "SUBGRUPO.GEN_EMP_ID = PROC_GEN_EMP_ID_CATEGORIA_DE AND SUBGRUPO.GEN_ID = "
       "PROC_GEN_ID_CATEGORIA_DE)",
       " INNER JOIN GENER_A ON (GENER_A.GENA_GEN_TGEN_ID = SUBGRUPO.GEN_TGEN_ID AND "
       "GENER_A.GENA_GEN_EMP_ID = SUBGRUPO.GEN_EMP_ID AND GENER_A.GENA_GEN_ID = SUBGRUPO.GEN_ID)",
       " INNER JOIN GENER GRUPO ON (GRUPO.GEN_TGEN_ID  = GENER_A.GENA_GEN_TGEN_ID_PROPRIETARIO_ "
       "AND GRUPO.GEN_EMP_ID  = GENER_A.GENA_GEN_EMP_ID_PROPRIETARIO_D AND GRUPO.GEN_ID = "
       "GENER_A.GENA_GEN_ID_PROPRIETARIO_DE)"});
  c.where_basic =
      lines({" WHERE PROD_EMP_ID = " + e, " AND TAB.TPRC_GEN_ID =", " (SELECT",
             "   PNFCE_TPRC_GEN_ID", " from PARAM_NFCE", " WHERE", "  PNFCE_EMP_ID = " + e + ")",
             std::string(" AND TAB.TPRC_DTA_VIGENCIA = (") + " SELECT" + " MAX(TPRC_DTA_VIGENCIA)" +
                 " FROM TAB_PRECO TAB1" + " WHERE",
             std::string(" TRUNC(TAB1.TPRC_DTA_VIGENCIA) <= TRUNC(SYSDATE)") +
                 " AND TRUNC(TAB.TPRC_DTA_VALIDADE) >= TRUNC(SYSDATE)",
             std::string(" AND TAB1.TPRC_PROD_ID = TAB.TPRC_PROD_ID") +
                 " AND TAB1.TPRC_PROD_EMP_ID = TAB.TPRC_PROD_EMP_ID",
             std::string(" AND TAB1.TPRC_GEN_TGEN_ID = TAB.TPRC_GEN_TGEN_ID") +
                 " AND TAB1.TPRC_GEN_EMP_ID = TAB.TPRC_GEN_EMP_ID",
             std::string(" AND TAB1.TPRC_GEN_ID = TAB.TPRC_GEN_ID") + ")"});
  return c;
}

ListingClauses customer_clauses(int company) {
  const auto phone = [](const std::string& column, const std::string& ddd,
                        const std::string& number) {
    const std::string cleaned =
        "TRIM(REPLACE(REPLACE(REPLACE(CLIENTE." + column + ", '(', ''), ')', ''), '-', ''))";
    return std::vector<std::string>{"SUBSTR(" + cleaned + ", 1,2) " + ddd,
                                    "SUBSTR(" + cleaned + ", 3,500) " + number};
  };
  std::vector<std::string> e = {"CLI_ID CODIGO",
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
  add(e, phone("CLI_TELEF1", "DDD1", "TELEFONE1"));
  add(e, phone("CLI_TELEF2", "DDD2", "TELEFONE2"));
  add(e, phone("CLI_TELEF3", "DDD3", "TELEFONE3"));
  ListingClauses c;
  c.fields = std::string(" ").append(join(e, "  ,")).append(" ");
  c.from_and_joins =
      std::string("  FROM CLIENTE") +
      "  INNER JOIN CLIENTE_E ON (CLIENTE_E.CLIE_CLI_EMP_ID = CLI_EMP_ID AND CLIE_CLI_ID = "
      "CLI_ID)" +
      "  INNER JOIN GENER$V CIDADE ON (CIDADE.GEN_TGEN_ID = CLIE_GEN_TGEN_ID_CIDADE_DE  AND "
      "CIDADE.GEN_EMP_ID = CLIE_GEN_EMP_ID_CIDADE_DE  AND CIDADE.GEN_ID = CLIE_GEN_ID_CIDADE_DE) ";
  c.where_basic =
      std::string("  WHERE  CLIENTE.CLI_GEN_ID_STATUS_DE = 99999  AND CLIENTE.CLI_EMP_ID = ") +
      std::to_string(company) + " AND CLIENTE_E.CLIE_GEN_TGEN_ID  = 5017 " +
      " AND CLIENTE_E.CLIE_GEN_EMP_ID  = 0 " + " AND CLIENTE_E.CLIE_GEN_ID  = 2 ";
  return c;
}

ListingClauses salesperson_clauses(int company) {
  return {"GEN_ID VEND_ID, GEN_DESCRICAO VEND_NOME", " FROM GENER ",
          " WHERE GEN_TGEN_ID = 920 AND GEN_EMP_ID = " + std::to_string(company)};
}

std::string count_statement(const ListingClauses& c, const std::string& filter_part) {
  return "SELECT COUNT(*) as QTDE " + c.from_and_joins + " " + c.where_basic + filter_part;
}

std::string extra_where(const PageRequest& r) {
  std::string out;
  if (!r.filtro.empty()) {
    out += " and " + r.filtro;
  }
  if (!r.ordenar_por.empty()) {
    out += " order by " + r.ordenar_por;
    if (r.decrescente) {
      out += " desc";
    }
  }
  return out;
}

std::string page_statement(const ListingClauses& c, const PageRequest& r) {
  return "SELECT * FROM ( SELECT a.*, rownum id_ FROM ( SELECT " + c.fields + " " +
         c.from_and_joins + " " + c.where_basic + " " + extra_where(r) + " ) a" +
         " WHERE rownum < ((" + r.pagina + " * " + r.registros_por_pagina + ") + 1 )" + " )" +
         " WHERE id_ >= (((" + r.pagina + "-1) * " + r.registros_por_pagina + ") + 1)";
}

std::string select_count_statement(const std::string& statement) {
  return "SELECT COUNT(*) as QTDE FROM (" + statement + ")";
}

std::string select_page_statement(const std::string& statement, const std::string& p,
                                  const std::string& n) {
  return "SELECT * FROM ( SELECT a.*, rownum id_ FROM (" + statement + " ) a" +
         " WHERE rownum < ((" + p + " * " + n + ") + 1 )" + " )" + " WHERE id_ >= (((" + p +
         "-1) * " + n + ") + 1)";
}

std::string register_count(const std::string& n, int company) {
  return lines({"SELECT COUNT(*) FROM CUPOM_FISCAL_CAIXA WHERE CFC_ID = " + n +
                "AND CFC_EMP_ID=" + std::to_string(company)});
}

std::string register_reopen(const std::string& n, int company) {
  return lines({"UPDATE cupom_fiscal_caixa SET cfc_dta_fechamento = null",
                "WHERE CFC_ID = " + n + "AND CFC_EMP_ID=" + std::to_string(company)});
}

std::string register_insert(const std::string& n, int company) {
  return lines({"INSERT INTO cupom_fiscal_caixa",
                "  (cfc_id, cfc_emp_id, cfc_dta_abertura, cfc_dta_fechamento)", "VALUES",
                "  (" + n + ", " + std::to_string(company) + ", sysdate, null)"});
}

std::string register_close(const std::string& n, int company) {
  return "begin PKGCUPOMFISCAL_XML.FECHAR_CAIXA(" + std::to_string(company) + ", " + n + "); end;";
}

std::string register_status(const std::string& n, int company) {
  return lines({"SELECT", "   CFC_ID", "  ,CFC_DTA_ABERTURA", "  ,CFC_DTA_FECHAMENTO",
                "FROM CUPOM_FISCAL_CAIXA",
                "WHERE CFC_ID = " + n + "AND CFC_EMP_ID=" + std::to_string(company)});
}

std::string receipt_duplicate_check(int company, const std::string& key) {
  return "select count(*) CONT from CUPOM_FISCAL_XML where CUPOM_FISCAL_XML.CF_EMP_ID = " +
         std::to_string(company) + " and CUPOM_FISCAL_XML.CF_CHAVE =  " + sql_quoted(key) + " ";
}

std::string receipt_insert_v1(int company, const std::string& key, const std::string& nf,
                              int user) {
  return "INSERT INTO CUPOM_FISCAL_XML (CF_EMP_ID, CF_CHAVE, CF_NF, CF_FLAG_SITUACAO , CF_DTA_CAD, "
         "CF_USR_ID)VALUES ('" +
         std::to_string(company) + "', '" + key + "', '" + nf + "', 'N', sysdate, '" +
         std::to_string(user) + "')";
}

std::string receipt_insert_v2(int company, const std::string& key, const std::string& nf, int user,
                              const std::string& rota) {
  return "INSERT INTO CUPOM_FISCAL_XML (CF_EMP_ID, CF_CHAVE, CF_NF, CF_FLAG_SITUACAO , CF_DTA_CAD, "
         "CF_USR_ID, "
         "CF_ID_ROTA)VALUES ('" +
         std::to_string(company) + "', '" + key + "', '" + nf + "', 'N', sysdate, '" +
         std::to_string(user) + "', '" + rota + "')";
}

std::string receipt_insert_v3(int company, const std::string& key, const std::string& nf, int user,
                              const std::string& rota, const std::string& caixa) {
  return "INSERT INTO CUPOM_FISCAL_XML (CF_EMP_ID, CF_CHAVE, CF_NF, CF_FLAG_SITUACAO , CF_DTA_CAD, "
         "CF_USR_ID, "
         "CF_ID_ROTA, CF_CFC_ID, CF_CFC_EMP_ID)VALUES ('" +
         std::to_string(company) + "', '" + key + "', '" + nf + "', 'N', sysdate, '" +
         std::to_string(user) + "', '" + rota + "', '" + caixa + "', '" + std::to_string(company) +
         "')";
}

std::string clob_block(const std::string& table, const std::string& column,
                       const std::string& value, const std::string& where) {
  return "DECLARE texto CLOB := " + sql_quoted(value) + ";" + "BEGIN UPDATE " + table + " SET " +
         column + " = texto where " + where + ";" + "END;";
}

std::string receipt_where(int company, const std::string& key) {
  return "CF_EMP_ID = " + std::to_string(company) + " AND CF_CHAVE = " + sql_quoted(key);
}

std::string integration_block(int company, int user) {
  return "begin PKGCUPOMFISCAL_XML.integracaoXml(" + std::to_string(company) + ", " +
         std::to_string(user) + "); end;";
}

std::string cancellation_update(int company, const std::string& key) {
  return "UPDATE CUPOM_FISCAL_XML SET CF_FLAG_SITUACAO = 'C' where CUPOM_FISCAL_XML.CF_EMP_ID = " +
         std::to_string(company) + " and CUPOM_FISCAL_XML.CF_CHAVE =  " + sql_quoted(key) + " ";
}

}  // namespace merovan::db::sqlite::test
