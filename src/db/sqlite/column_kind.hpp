#pragma once
// Which kind of the database layer a result column has. A declared type decides alone:
// INTEGER, INT, SMALLINT and NUMBER(p[,0]) with p <= 9 are Int32; NUMBER(p[,0]) with
// 10 <= p <= 18 and BIGINT are Int64; NUMBER, NUMBER(p,s>0), NUMBER(p>18), FLOAT, REAL,
// DOUBLE, BINARY_DOUBLE, BINARY_FLOAT are Double; VARCHAR2, NVARCHAR2, VARCHAR, CHAR,
// NCHAR, TEXT are Text; CLOB, NCLOB, LONG are LongText; DATE, DATETIME, TIMESTAMP are
// DateTime; BLOB, RAW, LONG RAW are Binary. A column without a declared type (an
// expression) takes the kind of the expression's type (see result_kinds.hpp); where that
// cannot be told, the kind of all of its values: any blob makes it Binary, else any text
// Text, else any real Double, else any integer Int64; all NULL gives Text.
#include <optional>
#include <string_view>

#include "db/value.hpp"

namespace merovan::db::sqlite {

// nullopt for an empty or unknown declared type.
std::optional<ColumnKind> kind_of_declared_type(std::string_view declared);

// The storage classes met in one column over all rows of a result.
struct SeenStorage {
  bool blob = false;
  bool text = false;
  bool real = false;
  bool integer = false;
};

ColumnKind kind_of_values(const SeenStorage& seen) noexcept;

// An expression column: the kind of its type where that is known and its values fit it
// (a NULL then reads as its kind's NULL on every page), else the kind of its values.
ColumnKind kind_of_expression(std::optional<ColumnKind> typed, const SeenStorage& seen) noexcept;

}  // namespace merovan::db::sqlite
