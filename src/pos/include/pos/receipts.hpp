#pragma once
// Fiscal receipt intake (four versions, one per route) and receipt cancellation, writing
// CUPOM_FISCAL_XML and then running the ERP's integracaoXml.
//
// Intake stores a new key as one PL/SQL block that inserts the row and writes its document,
// so the row never exists without its document; the database rolls the whole block back when
// it fails. A known key stores its document only when the row still lacks one. Within this
// process, intakes of one company and key run one at a time, and a unique violation of the
// insert (another server got there first) reads as a resend. Versions 1 to 3 let failures
// reach the error response; version 4 answers them with its own failure envelope.
//
// The access key ("numeroChaveNf") must be present, not blank and at most 44 characters (the
// width of CF_CHAVE): otherwise intake and cancellation fail with EReceiptKeyError before any
// statement runs. A cancellation whose key no receipt of the company holds fails with
// EReceiptNotFound and changes nothing. A resend of a known key keeps the stored document; when
// it brought another one (compared by SHA-256) the session log says so and differing_resends()
// counts it.
//
// Documents arrive as Base64 of UTF-8 bytes; bytes that are not UTF-8 fail with
// EEncodingError before any statement runs. A document of any size is sent as string pieces
// each within the PL/SQL literal limit, appended to a CLOB variable inside the block.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "service/data_module.hpp"

namespace merovan::pos {

inline constexpr const char* kReceiptKeyErrorKind = "EReceiptKeyError";
inline constexpr const char* kReceiptNotFoundKind = "EReceiptNotFound";
inline constexpr std::size_t kMaxReceiptKeyCharacters = 44;

json::Value InserirCupomFiscal(service::TDmMerovan& dm, const json::Value& request);
json::Value InserirCupomFiscal2(service::TDmMerovan& dm, const json::Value& request);
json::Value InserirCupomFiscal3(service::TDmMerovan& dm, const json::Value& request);
json::Value InserirCupomFiscal4(service::TDmMerovan& dm, const json::Value& request);
json::Value InserirCupomFiscalCancelado(service::TDmMerovan& dm, const json::Value& request);

// Sets column `fieldName` of `tableName` to `fieldValue` in the rows `whereClause` selects,
// in one block, whatever the value's size. A database error propagates.
void secureAddClobField(service::TDmMerovan& dm, std::string_view tableName,
                        std::string_view fieldName, std::string_view fieldValue,
                        std::string_view whereClause);

// Resends of a known key that brought a document other than the stored one, since the start.
std::uint64_t differing_resends() noexcept;

// The statement texts.
std::string receipt_duplicate_check(std::int32_t empId, std::string_view key);
std::string receipt_where(std::int32_t empId, std::string_view key);
std::string stored_document_query(std::int32_t empId, std::string_view key);
std::string integration_block(std::int32_t empId, std::int32_t userId);
std::string cancellation_update(std::int32_t empId, std::string_view key);
// The block that fills `fieldName` from the CLOB variable texto; `leading_statement` (when
// not empty) runs inside the block first, so both succeed or neither does.
std::string clob_write_block(std::string_view tableName, std::string_view fieldName,
                             std::string_view fieldValue, std::string_view whereClause,
                             std::string_view leading_statement = {});

// The values an INSERT template is filled with, as read from the request.
struct ReceiptValues {
  std::int32_t empId = 0;
  std::int32_t userId = 0;
  std::string key;
  std::string numeroNf;
  std::string rotaId;
  std::string caixaId;
};

// The INSERT of intake version 1 to 4, every value quoted with its apostrophes doubled.
std::string receipt_insert(int version, const ReceiptValues& values);

}  // namespace merovan::pos
