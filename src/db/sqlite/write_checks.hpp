#pragma once
// Writes obey the declared types as Oracle's do. SQLite stores whatever it is given; for
// every table of the main schema that lacks them, temporary triggers of this connection (the
// file stays plain SQLite for any other program) before INSERT and UPDATE pass each
// typed column to MEROVAN_CHECK (registered with the Oracle functions), which refuses text
// that is not a number in a NUMBER column (ORA-01722), numbers beyond NUMBER(p,s)'s precision
// (ORA-01438), text longer than VARCHAR2(n)/CHAR(n) allows in bytes, Oracle's default length
// semantics (ORA-12899), and a DATE column's value that is not a date (ORA-01861). After
// the write, a NUMBER(p,s) value is rounded to s decimals, as Oracle stores it (SQLite's
// round() works in binary: a tie such as 1.005 may round down where Oracle rounds up).
#include <sqlite3.h>

namespace merovan::db::sqlite {

// Throws Failure(EUniError) when a trigger cannot be created.
void install_write_checks(sqlite3* db);

// install_write_checks unless this connection has its checks already: connections that only
// read never pay for them (creating them takes a few milliseconds).
void ensure_write_checks(sqlite3* db);

}  // namespace merovan::db::sqlite
