#pragma once
// Row JSON: a result set as a JSON array with one object per row and one member per column,
// named as the database reports it.
#include <optional>
#include <string>
#include <string_view>

#include "db/result_set.hpp"
#include "json/value.hpp"

namespace merovan::api {

// The rows from first to last; nothing for an empty result. The cursor is put back where it
// stood, also when the conversion fails. Values by kind (null in brackets): integers as
// numbers (0), doubles as float text numbers (0; NaN and the infinities as null, having no
// JSON number), texts as strings (""), dates as date_time_text (null), bytes as base64_lines
// (""). Throws Failure("EDataSetConverterException", "Cannot find type for field \"NAME\"")
// for a column kind it cannot write, checked before the null; Failure("EUniError") when a
// field does not hold the alternative its kind promises.
std::optional<json::Value> DataSetToJsonArray(db::ResultSet& result);

// The current row as an object; nothing for an empty result.
std::optional<json::Value> DataSetToJsonObject(const db::ResultSet& result);

// The value formats of the row objects, for the listings' own use and for tests.
// Float text: rounded to 15 significant digits, "." as separator, no trailing zeros; E
// notation ("1E15", "1.5E-5") below 0.0001 and from 16 integer digits; "0" for either zero.
std::string float_text(double value);
// "yyyy-mm-dd hh:nn:ss"; a fraction of a second is dropped.
std::string date_time_text(const db::DateTime& value);
// Standard Base64 with CR LF after every 76th character of the complete groups; the final
// padded group never ends a line.
std::string base64_lines(std::string_view bytes);

}  // namespace merovan::api
