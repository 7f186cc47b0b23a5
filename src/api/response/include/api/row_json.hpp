#pragma once
// Row JSON: a result set as a JSON array with one object per row and one member per column,
// named as the database reports it.
#include <optional>

#include "db/result_set.hpp"
#include "json/value.hpp"

namespace merovan::api {

// The rows from first to last; nothing for an empty result. The cursor is put back where it
// stood. Throws Failure("EDataSetConverterException") for a column kind it cannot write.
std::optional<json::Value> DataSetToJsonArray(db::ResultSet& result);

// The current row as an object; nothing for an empty result.
std::optional<json::Value> DataSetToJsonObject(const db::ResultSet& result);

}  // namespace merovan::api
