#pragma once
// The substitute of the ERP's PL/SQL package PKGCUPOMFISCAL_XML, run in C++ on the SQLite
// database when a block calls it:
//   FECHAR_CAIXA(company, register)  sets CUPOM_FISCAL_CAIXA.CFC_DTA_FECHAMENTO of that row to
//                                    the current local date and time;
//   INTEGRACAOXML(company, user)     records the call as one row (CFI_EMP_ID, CFI_USR_ID,
//                                    CFI_DTA) of CUPOM_FISCAL_INTEGRACAO, created when missing.
// Names compare without regard to case. Returns the rows changed; an unknown procedure, a
// wrong number of arguments or a database error throws Failure("EUniError"). Runs inside
// the caller's transaction on the caller's thread.
#include <cstdint>

#include "oracle_dialect.hpp"

struct sqlite3;

namespace merovan::db::sqlite {

std::int64_t run_package_call(sqlite3* db, const PackageCall& call);

}  // namespace merovan::db::sqlite
