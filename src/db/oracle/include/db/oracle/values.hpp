#pragma once
// Value decoding: Oracle's wire forms of column values, and the column kinds of the database
// layer they map to.
//
// Column kinds follow the substitute ERP's declared types, so that a listing answers the same
// on both providers: NUMBER(p,0) with p <= 9 is a 32-bit integer, 10 <= p <= 18 a 64-bit
// integer, any other number a double; DATE and TIMESTAMP date and time; CLOB/NCLOB/LONG long
// text; BLOB/RAW/LONG RAW binary; character types text. All decoders throw ProtocolError on
// malformed bytes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/failure.hpp"
#include "db/value.hpp"

namespace merovan::db::oracle {

// A well-formed value this client cannot hand on (a TIMESTAMP in a named time zone region).
// Its bytes were read, so the stream, and the session, stay in step.
class UnsupportedValue : public Failure {
 public:
  explicit UnsupportedValue(const std::string& message) : Failure(kinds::kDatabase, message) {}
};

namespace ora_type {
inline constexpr std::uint8_t kVarchar = 1;
inline constexpr std::uint8_t kNumber = 2;
inline constexpr std::uint8_t kBinaryInteger = 3;
inline constexpr std::uint8_t kLong = 8;
inline constexpr std::uint8_t kRowid = 11;
inline constexpr std::uint8_t kDate = 12;
inline constexpr std::uint8_t kRaw = 23;
inline constexpr std::uint8_t kLongRaw = 24;
inline constexpr std::uint8_t kChar = 96;
inline constexpr std::uint8_t kBinaryFloat = 100;
inline constexpr std::uint8_t kCursor = 102;
inline constexpr std::uint8_t kObject = 109;
inline constexpr std::uint8_t kBfile = 114;
inline constexpr std::uint8_t kJson = 119;
inline constexpr std::uint8_t kVector = 127;
inline constexpr std::uint8_t kUrowid = 208;
inline constexpr std::uint8_t kBinaryDouble = 101;
inline constexpr std::uint8_t kClob = 112;
inline constexpr std::uint8_t kBlob = 113;
inline constexpr std::uint8_t kTimestamp = 180;
inline constexpr std::uint8_t kTimestampTz = 181;
inline constexpr std::uint8_t kTimestampLtz = 231;
}  // namespace ora_type

inline constexpr std::uint8_t kCsfrmImplicit = 1;
inline constexpr std::uint8_t kCsfrmNchar = 2;

// One column as DESCRIBE reports it.
struct ColumnInfo {
  std::string name;
  std::uint8_t type = 0;
  std::uint8_t csfrm = 0;
  std::int8_t precision = 0;
  std::int8_t scale = 0;
  std::uint32_t buffer_size = 0;  // bytes in the database character set
  std::uint32_t max_chars = 0;    // character types: the declared length in characters
  std::uint16_t charset = 0;
  bool nullable = true;
};

bool is_lob(const ColumnInfo& column) noexcept;
// LONG-format values carry an indicator and a return code after the data.
bool is_long_format(std::uint8_t type) noexcept;
// nullopt for a column type this client cannot decode.
std::optional<ColumnKind> supported_kind(const ColumnInfo& column) noexcept;
// Throws Failure("EUniError") naming a column type this client cannot decode.
ColumnKind kind_of(const ColumnInfo& column);

// NUMBER (and BINARY_INTEGER) as an exact decimal string: "-12.34", "0", "100"; the
// infinities as "Infinity" and "-Infinity".
std::string decode_number(std::string_view bytes);
// DATE (7 bytes), TIMESTAMP (7 or 11), TIMESTAMP WITH TIME ZONE (13: local time of the value;
// UnsupportedValue for a named region, whose offset only the server's zone file knows).
DateTime decode_datetime(std::string_view bytes);
double decode_binary_double(std::string_view bytes);
double decode_binary_float(std::string_view bytes);
// National character data (AL16UTF16) to UTF-8.
std::string utf16be_to_utf8(std::string_view bytes);
// Oracle's UTF8 (CESU-8: supplementary characters as two 3-byte surrogates) to UTF-8.
std::string cesu8_to_utf8(std::string_view bytes);

// The value of a non-NULL field of `column` in the kind kind_of() gives it; the raw bytes
// for a column type this client cannot decode (the caller refuses the result afterwards).
Value to_value(const ColumnInfo& column, std::string bytes, std::uint16_t national_charset);

}  // namespace merovan::db::oracle
