// The substitute ERP's reading of Oracle SQL: any text is translated or refused with a
// Failure, never a crash.
#include "base/failure.hpp"
#include "fuzz_target.hpp"
#include "oracle_dialect.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    (void)merovan::db::sqlite::translate(
        std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const merovan::Failure&) {
    // refused, as unreadable SQL must be
  }
  return 0;
}

std::vector<std::string> fuzz_seeds() {
  return {
      "SELECT * FROM ( SELECT a.*, rownum id_ FROM ( SELECT NVL(X, 0), DECODE(Y,1,'F',2,'J') "
      "FROM T WHERE D <= TRUNC(SYSDATE) AND '' IS NULL ORDER BY 1 desc ) a WHERE rownum < ((2 * "
      "10) + 1 ) ) WHERE id_ >= (((2-1) * 10) + 1)",
      "DECLARE texto CLOB := 'a''b';BEGIN texto := texto || 'c'; UPDATE T SET C = texto where "
      "K = 1;END;",
      "begin PKGCUPOMFISCAL_XML.integracaoXml(1, 7); end;",
      "SELECT COUNT(*) FROM CUPOM_FISCAL_CAIXA WHERE CFC_ID = 7AND CFC_EMP_ID=1",
      "select \"Quoted\" , x || y , to_char(sysdate, 'DD/MM/RRRR') from dual minus select 1 "
      "from dual"};
}
