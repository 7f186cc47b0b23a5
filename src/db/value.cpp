#include "db/value.hpp"

namespace merovan::db {

const char* to_string(ColumnKind kind) noexcept {
  switch (kind) {
    case ColumnKind::Int32:
      return "Int32";
    case ColumnKind::Int64:
      return "Int64";
    case ColumnKind::Double:
      return "Double";
    case ColumnKind::Text:
      return "Text";
    case ColumnKind::LongText:
      return "LongText";
    case ColumnKind::DateTime:
      return "DateTime";
    case ColumnKind::Binary:
      return "Binary";
  }
  return "Unknown";
}

}  // namespace merovan::db
