#include "erp_package.hpp"

#include <sqlite3.h>

#include <string>

#include "base/failure.hpp"
#include "date_text.hpp"
#include "oracle_errors.hpp"

namespace merovan::db::sqlite {
namespace {

constexpr const char* kPackage = "PKGCUPOMFISCAL_XML";

[[noreturn]] void fail(const std::string& message) {
  throw Failure(kinds::kDatabase, message);
}

void bind(sqlite3_stmt* stmt, int index, const Value& value) {
  if (const auto* i = std::get_if<std::int64_t>(&value)) {
    sqlite3_bind_int64(stmt, index, *i);
  } else if (const auto* d = std::get_if<double>(&value)) {
    sqlite3_bind_double(stmt, index, *d);
  } else if (const auto* s = std::get_if<std::string>(&value)) {
    sqlite3_bind_text(stmt, index, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
  } else {
    sqlite3_bind_null(stmt, index);
  }
}

std::int64_t run(sqlite3* db, const char* sql, std::initializer_list<Value> values) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
    std::string message = sqlite3_errmsg(db);
    sqlite3_finalize(stmt);
    fail_with_error_of(db, message);
  }
  int index = 1;
  for (const auto& v : values) {
    bind(stmt, index++, v);
  }
  const int rc = sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
    fail_with_error_of(db, sqlite3_errmsg(db));
  }
  return sqlite3_changes64(db);
}

void require_arguments(const PackageCall& call, std::size_t count) {
  if (call.arguments.size() != count) {
    fail("Wrong number or types of arguments in call to '" + call.procedure + "': " + kPackage +
         "." + call.procedure + " takes " + std::to_string(count) + " arguments, " +
         std::to_string(call.arguments.size()) + " given");
  }
}

}  // namespace

std::int64_t run_package_call(sqlite3* db, const PackageCall& call) {
  if (call.package != kPackage) {
    fail("Package " + call.package + " does not exist in the substitute ERP (only " +
         std::string(kPackage) + ")");
  }
  const Value now{format_date_text(local_now())};
  if (call.procedure == "FECHAR_CAIXA") {
    require_arguments(call, 2);
    return run(db,
               "UPDATE CUPOM_FISCAL_CAIXA SET CFC_DTA_FECHAMENTO = ?1 "
               "WHERE CFC_EMP_ID = ?2 AND CFC_ID = ?3",
               {now, call.arguments[0], call.arguments[1]});
  }
  if (call.procedure == "INTEGRACAOXML") {
    require_arguments(call, 2);
    run(db,
        "CREATE TABLE IF NOT EXISTS CUPOM_FISCAL_INTEGRACAO ("
        "CFI_EMP_ID NUMBER(9), CFI_USR_ID NUMBER(9), CFI_DTA DATE)",
        {});
    return run(
        db,
        "INSERT INTO CUPOM_FISCAL_INTEGRACAO (CFI_EMP_ID, CFI_USR_ID, CFI_DTA) VALUES (?1, ?2, ?3)",
        {call.arguments[0], call.arguments[1], now});
  }
  fail("Component '" + call.procedure + "' must be declared: " + kPackage +
       " of the substitute ERP has FECHAR_CAIXA and INTEGRACAOXML");
}

}  // namespace merovan::db::sqlite
