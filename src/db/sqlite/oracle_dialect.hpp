#pragma once
// Translates one statement text of the Oracle dialect that the system speaks into what the
// SQLite connection runs. The text must hold exactly one statement: a SQL statement (no ';')
// or one anonymous PL/SQL block; anything after it is rejected, never cut off.
//
// SQL statements are rewritten token by token: '' becomes NULL (Oracle has no empty text);
// bare SYSDATE becomes a call; "7AND" reads as "7 AND"; MINUS becomes EXCEPT; expressions
// are rewritten as expressions.hpp says (||, + and -, NVL/NVL2/DECODE, EXTRACT, DATE
// literals, the NULL order of ORDER BY); ROWNUM = 1, ROWNUM < n and ROWNUM <= n joined by AND
// become a LIMIT of their SELECT; the ROWNUM page window
//   SELECT * FROM ( SELECT a.*, rownum id_ FROM ( inner ) a WHERE rownum < (U) ) WHERE id_ >= (L)
// becomes `inner` plus the two bounds, which the connection turns into LIMIT/OFFSET so that
// rows keep the inner ORDER BY and are numbered in it. Select items that are expressions
// without an alias get the name Oracle would report ("NVL(A,0)").
//
// Blocks: BEGIN PKG.PROC(literals); ... END; and DECLARE v CLOB := '...'; ... BEGIN dml; END;
// Before the first statement, a block may grow a variable: v := v || '...' || ...;
// A string literal longer than 32767 bytes inside a block is rejected, as Oracle rejects it.
//
// What Oracle refuses and SQLite would take with a meaning of its own fails with Oracle's
// code first in the message: LIMIT/OFFSET (ORA-00933), GLOB (ORA-00920), SQLite's own
// functions such as IFNULL (ORA-00904), X'..' (ORA-00923), IS followed by anything but NULL
// (ORA-00908), a bare literal or TRUE as a condition (ORA-00920).
//
// Everything the translator cannot take throws Failure("EUniError") with a message saying
// why. Pure functions; safe on any thread.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "db/value.hpp"

struct sqlite3;

namespace merovan::db::sqlite {

inline constexpr std::size_t kMaxBlockLiteralBytes = 32767;

struct PageWindow {
  std::string bounds_sql;        // "SELECT (upper), (lower)": the two bounds as written
  bool upper_inclusive = false;  // rownum <= upper (else rownum < upper)
  bool lower_exclusive = false;  // id_ > lower (else id_ >= lower)
  std::string row_number_name;   // the alias of rownum, upper-cased ("ID_")
};

struct SqlText {
  std::string sql;  // SQLite text; with a page window, the inner statement
  std::optional<PageWindow> page_window;
  // Column names that must keep their case: quoted identifiers and the names given to
  // expression items.
  std::vector<std::string> exact_names;
};

struct PackageCall {
  std::string package;    // upper-cased
  std::string procedure;  // upper-cased
  std::vector<Value> arguments;
};

struct BlockVariable {
  std::string name;  // upper-cased
  Value value;       // null, integer, double or text
};

struct Block {
  std::vector<BlockVariable> variables;
  std::vector<std::variant<SqlText, PackageCall>> steps;
};

using Translation = std::variant<SqlText, Block>;

Translation translate(std::string_view oracle_sql);

// translate() for the connection `db`, whose schema tells the declared types of columns:
// comparisons of a number with text then compare numbers, as Oracle's implicit conversion
// does (see with_numbers_compared in result_kinds.hpp). Reads the schema only.
Translation translate(std::string_view oracle_sql, sqlite3* db);

// The SQLite parameter name under which a block variable is bound (without the colon).
std::string variable_parameter(std::string_view variable_name);

}  // namespace merovan::db::sqlite
