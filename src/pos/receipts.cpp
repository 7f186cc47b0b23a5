#include "pos/receipts.hpp"

#include <array>
#include <exception>
#include <span>

#include "api/envelope.hpp"
#include "api/error_response.hpp"
#include "base/failure.hpp"
#include "base/text.hpp"
#include "db/result_set.hpp"
#include "pos/sql_text.hpp"
#include "receipt_key_lock.hpp"
#include "statement_lines.hpp"

namespace merovan::pos {
namespace {

constexpr std::string_view kReceiptTable = "CUPOM_FISCAL_XML";

enum class Fill { Company, Key, Nf, User, Rota, Caixa };

// What tells the four intake versions apart; everything else is one algorithm.
struct IntakeVersion {
  std::string_view name;
  std::string_view insert_template;
  std::span<const Fill> fill_list;
  bool logs_steps;
  bool answers_own_failures;
};

constexpr std::array kFillV1{Fill::Company, Fill::Key, Fill::Nf, Fill::User};
constexpr std::array kFillV2{Fill::Company, Fill::Key, Fill::Nf, Fill::User, Fill::Rota};
constexpr std::array kFillV3{Fill::Company, Fill::Key,   Fill::Nf,     Fill::User,
                             Fill::Rota,    Fill::Caixa, Fill::Company};

constexpr std::string_view kInsertV1 =
    "INSERT INTO CUPOM_FISCAL_XML (CF_EMP_ID, CF_CHAVE, CF_NF, CF_FLAG_SITUACAO , CF_DTA_CAD, "
    "CF_USR_ID)VALUES ('%s', '%s', '%s', 'N', sysdate, '%s')";
constexpr std::string_view kInsertV2 =
    "INSERT INTO CUPOM_FISCAL_XML (CF_EMP_ID, CF_CHAVE, CF_NF, CF_FLAG_SITUACAO , CF_DTA_CAD, "
    "CF_USR_ID, CF_ID_ROTA)VALUES ('%s', '%s', '%s', 'N', sysdate, '%s', '%s')";
constexpr std::string_view kInsertV3 =
    "INSERT INTO CUPOM_FISCAL_XML (CF_EMP_ID, CF_CHAVE, CF_NF, CF_FLAG_SITUACAO , CF_DTA_CAD, "
    "CF_USR_ID, CF_ID_ROTA, CF_CFC_ID, CF_CFC_EMP_ID)VALUES ('%s', '%s', '%s', 'N', sysdate, '%s', "
    "'%s', '%s', '%s')";

const std::array<IntakeVersion, 4> kVersions{{
    {"InserirCupomFiscal", kInsertV1, kFillV1, false, false},
    {"InserirCupomFiscal2", kInsertV2, kFillV2, false, false},
    {"InserirCupomFiscal3", kInsertV3, kFillV3, false, false},
    {"InserirCupomFiscal4", kInsertV3, kFillV3, true, true},
}};

std::string fill_value(Fill fill, const ReceiptValues& values) {
  switch (fill) {
    case Fill::Company:
      return std::to_string(values.empId);
    case Fill::Key:
      return values.key;
    case Fill::Nf:
      return values.numeroNf;
    case Fill::User:
      return std::to_string(values.userId);
    case Fill::Rota:
      return values.rotaId;
    case Fill::Caixa:
      return values.caixaId;
  }
  return {};
}

// The template's own apostrophes stand around each "%s"; the value's are doubled.
std::string fill_template(const IntakeVersion& version, const ReceiptValues& values) {
  std::string text;
  std::size_t at = 0;
  for (const Fill fill : version.fill_list) {
    const auto slot = version.insert_template.find("%s", at);
    text.append(version.insert_template.substr(at, slot - at));
    const auto quoted = sql_quoted(fill_value(fill, values));
    text.append(quoted, 1, quoted.size() - 2);
    at = slot + 2;
  }
  text.append(version.insert_template.substr(at));
  return text;
}

// Another session inserted the same key between our check and our insert: the receipt is
// stored, which is what a resend finds.
bool is_unique_violation(const Failure& failure) {
  const auto message = failure.message();
  return message.find("ORA-00001") != std::string::npos ||
         message.find("UNIQUE constraint failed") != std::string::npos;
}

// Base64 of UTF-8 bytes; anything else fails before a statement runs.
std::string read_document(const json::Value& request) {
  return require_utf8(base64_decode_lenient(api::JsonGetStringValue(&request, "xmlNf")));
}

std::string missing_document_where(std::int32_t empId, std::string_view key) {
  return receipt_where(empId, key) + " AND CF_ARQUIVO_XML IS NULL";
}

json::Value store_receipt(service::TDmMerovan& dm, const json::Value& request,
                          const IntakeVersion& version) {
  dm.HandleLog("=> " + std::string(version.name));
  ReceiptValues values;
  values.empId = dm.empId();
  values.userId = dm.userId();
  values.key = api::JsonGetStringValue(&request, "numeroChaveNf");
  const auto document = read_document(request);
  values.numeroNf = api::JsonGetStringValue(&request, "numeroNf");
  values.rotaId = api::JsonGetStringValue(&request, "rotaId");
  values.caixaId = api::JsonGetStringValue(&request, "caixaId");
  const auto log_step = [&](std::string_view entry) {
    if (version.logs_steps) {
      dm.HandleLog(entry);
    }
  };
  {
    const ReceiptKeyLock lock(values.empId, values.key);
    const auto check = dm.PrepareCons(receipt_duplicate_check(values.empId, values.key));
    bool known = db::first_field_as_integer(check->open()) != 0;
    if (!known) {
      log_step("Adicionando o XML da chave: " + values.key);
      const auto insert = fill_template(version, values);
      log_step(insert);
      try {
        dm.PrepareCons(clob_write_block(kReceiptTable, "CF_ARQUIVO_XML", document,
                                        receipt_where(values.empId, values.key), insert))
            ->execute();
      } catch (const Failure& failure) {
        if (!is_unique_violation(failure)) {
          throw;
        }
        known = true;
      }
    }
    if (known) {
      log_step("Chave " + values.key + " já existente, reprocessando...");
      // Rows stored before intake wrote row and document together may lack the document.
      secureAddClobField(dm, kReceiptTable, "CF_ARQUIVO_XML", document,
                         missing_document_where(values.empId, values.key));
    }
  }
  const auto integration = integration_block(values.empId, values.userId);
  log_step(integration);
  dm.PrepareCons(integration)->execute();
  return api::_Result(dm, true, "Cupom cadastrado com sucesso!");
}

json::Value intake(service::TDmMerovan& dm, const json::Value& request,
                   const IntakeVersion& version) {
  if (!version.answers_own_failures) {
    return store_receipt(dm, request, version);
  }
  try {
    return store_receipt(dm, request, version);
  } catch (const std::exception& failure) {
    return api::_Result(dm, false, "Erro ao cadastrar o cupom.", {},
                        api::describe_failure(failure).message);
  }
}

}  // namespace

std::string receipt_duplicate_check(std::int32_t empId, std::string_view key) {
  return "select count(*) CONT from CUPOM_FISCAL_XML where CUPOM_FISCAL_XML.CF_EMP_ID = " +
         std::to_string(empId) + " and CUPOM_FISCAL_XML.CF_CHAVE =  " + sql_quoted(key) + " ";
}

std::string receipt_where(std::int32_t empId, std::string_view key) {
  return "CF_EMP_ID = " + std::to_string(empId) + " AND CF_CHAVE = " + sql_quoted(key);
}

std::string integration_block(std::int32_t empId, std::int32_t userId) {
  return "begin PKGCUPOMFISCAL_XML.integracaoXml(" + std::to_string(empId) + ", " +
         std::to_string(userId) + "); end;";
}

std::string cancellation_update(std::int32_t empId, std::string_view key) {
  return "UPDATE CUPOM_FISCAL_XML SET CF_FLAG_SITUACAO = 'C' where CUPOM_FISCAL_XML.CF_EMP_ID = " +
         std::to_string(empId) + " and CUPOM_FISCAL_XML.CF_CHAVE =  " + sql_quoted(key) + " ";
}

std::string clob_write_block(std::string_view tableName, std::string_view fieldName,
                             std::string_view fieldValue, std::string_view whereClause,
                             std::string_view leading_statement) {
  const auto pieces = literal_pieces(fieldValue);
  std::string block = "DECLARE texto CLOB := " + sql_quoted(pieces.front()) + ";BEGIN ";
  // PL/SQL caps one literal at 32767 bytes; a CLOB variable grows without that cap.
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    block += "texto := texto || " + sql_quoted(pieces[i]) + ";";
  }
  if (!leading_statement.empty()) {
    block += std::string(leading_statement) + ";";
  }
  block += "UPDATE " + std::string(tableName) + " SET " + std::string(fieldName) +
           " = texto where " + std::string(whereClause) + ";END;";
  return block;
}

std::string receipt_insert(int version, const ReceiptValues& values) {
  return fill_template(kVersions.at(static_cast<std::size_t>(version - 1)), values);
}

void secureAddClobField(service::TDmMerovan& dm, std::string_view tableName,
                        std::string_view fieldName, std::string_view fieldValue,
                        std::string_view whereClause) {
  dm.PrepareCons(clob_write_block(tableName, fieldName, fieldValue, whereClause))->execute();
}

json::Value InserirCupomFiscal(service::TDmMerovan& dm, const json::Value& request) {
  return intake(dm, request, kVersions[0]);
}
json::Value InserirCupomFiscal2(service::TDmMerovan& dm, const json::Value& request) {
  return intake(dm, request, kVersions[1]);
}
json::Value InserirCupomFiscal3(service::TDmMerovan& dm, const json::Value& request) {
  return intake(dm, request, kVersions[2]);
}
json::Value InserirCupomFiscal4(service::TDmMerovan& dm, const json::Value& request) {
  return intake(dm, request, kVersions[3]);
}

json::Value InserirCupomFiscalCancelado(service::TDmMerovan& dm, const json::Value& request) {
  dm.HandleLog("=> InserirCupomFiscalCancelado");
  const auto key = api::JsonGetStringValue(&request, "numeroChaveNf");
  const auto document = read_document(request);
  dm.PrepareCons(cancellation_update(dm.empId(), key))->execute();
  secureAddClobField(dm, kReceiptTable, "CF_ARQUIVO_XML_CANC", document,
                     receipt_where(dm.empId(), key));
  dm.PrepareCons(integration_block(dm.empId(), dm.userId()))->execute();
  return api::_Result(dm, true, "Cupom cancelado com sucesso!");
}

}  // namespace merovan::pos
