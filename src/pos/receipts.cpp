#include "pos/receipts.hpp"

#include <array>
#include <atomic>
#include <exception>
#include <optional>
#include <span>

#include "api/envelope.hpp"
#include "api/error_response.hpp"
#include "base/crypto.hpp"
#include "base/failure.hpp"
#include "base/text.hpp"
#include "db/result_set.hpp"
#include "key_lock.hpp"
#include "pos/sql_text.hpp"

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

std::atomic<std::uint64_t> differing_resend_count{0};

std::size_t utf8_length(std::string_view text) {
  std::size_t characters = 0;
  for (const char c : text) {
    characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  }
  return characters;
}

// The receipt's access key: present, not blank, and short enough for CF_CHAVE. A key that
// is none of these would store a row no cancellation or resend can ever find again.
std::string read_receipt_key(const json::Value& request) {
  const json::Value* member = request.find("numeroChaveNf");
  auto key = api::JsonGetStringValue(&request, "numeroChaveNf");
  const bool blank = member == nullptr || member->is_null() ||
                     (member->is_string() && trim(member->as_string()).empty());
  if (blank) {
    throw Failure(kReceiptKeyErrorKind,
                  "numeroChaveNf is missing or blank: every receipt needs its access key");
  }
  const auto characters = utf8_length(key);
  if (characters > kMaxReceiptKeyCharacters) {
    throw Failure(kReceiptKeyErrorKind, "numeroChaveNf '" + key + "' has " +
                                            std::to_string(characters) +
                                            " characters: an access key has at most " +
                                            std::to_string(kMaxReceiptKeyCharacters));
  }
  return key;
}

// The stored document of a known key; nothing when the row lacks one.
std::optional<std::string> stored_document(service::TDmMerovan& dm, std::int32_t empId,
                                           std::string_view key) {
  const auto query = dm.PrepareCons(stored_document_query(empId, key));
  auto& rows = query->open();
  if (rows.eof() || db::is_null(rows.value(0))) {
    return std::nullopt;
  }
  const auto* text = std::get_if<std::string>(&rows.value(0));
  if (text == nullptr || text->empty()) {
    return std::nullopt;
  }
  return *text;
}

// A resend keeps the stored document, but says so when it brought another one: the POS may
// hold a corrected receipt that the ERP never sees.
void compare_resent_document(service::TDmMerovan& dm, const ReceiptValues& values,
                             std::string_view stored, std::string_view sent) {
  const auto stored_sha = hex_encode(crypto::sha256(stored));
  const auto sent_sha = hex_encode(crypto::sha256(sent));
  if (stored_sha == sent_sha) {
    return;
  }
  differing_resend_count.fetch_add(1, std::memory_order_relaxed);
  dm.HandleLog("Chave " + values.key +
               ": o XML reenviado difere do XML armazenado, que foi mantido (SHA-256 enviado " +
               sent_sha + ", armazenado " + stored_sha + ")");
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
  values.key = read_receipt_key(request);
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
    const KeyLock lock("receipt", values.empId, values.key);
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
      } catch (const std::exception& failure) {
        if (!is_unique_violation(failure)) {
          throw;
        }
        known = true;
      }
    }
    if (known) {
      log_step("Chave " + values.key + " já existente, reprocessando...");
      if (const auto stored = stored_document(dm, values.empId, values.key)) {
        compare_resent_document(dm, values, *stored, document);
      } else {
        // Rows stored before intake wrote row and document together may lack the document.
        secureAddClobField(dm, kReceiptTable, "CF_ARQUIVO_XML", document,
                           missing_document_where(values.empId, values.key));
      }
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

std::string stored_document_query(std::int32_t empId, std::string_view key) {
  return "select CF_ARQUIVO_XML from CUPOM_FISCAL_XML where " + receipt_where(empId, key);
}

std::uint64_t differing_resends() noexcept {
  return differing_resend_count.load(std::memory_order_relaxed);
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
  const auto key = read_receipt_key(request);
  const auto document = read_document(request);
  // A cancellation that finds no receipt fails and changes nothing, so that the client keeps
  // it and sends it again after the receipt's own intake (uploads run in parallel).
  if (dm.PrepareCons(cancellation_update(dm.empId(), key))->execute() == 0) {
    throw Failure(kReceiptNotFoundKind, "No receipt of company " + std::to_string(dm.empId()) +
                                            " has the key '" + key +
                                            "': the cancellation was not applied");
  }
  secureAddClobField(dm, kReceiptTable, "CF_ARQUIVO_XML_CANC", document,
                     receipt_where(dm.empId(), key));
  dm.PrepareCons(integration_block(dm.empId(), dm.userId()))->execute();
  return api::_Result(dm, true, "Cupom cancelado com sucesso!");
}

}  // namespace merovan::pos
