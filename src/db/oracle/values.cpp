/*
 * Converts raw Oracle column bytes into client values. supported_kind maps an Oracle type code,
 * together with NUMBER precision and scale, to a ColumnKind, and kind_of does the same but throws
 * for unsupported types. to_value dispatches on that kind to the decoders: NUMBER to decimal text,
 * DATE and TIMESTAMP fields, sortable BINARY_FLOAT and BINARY_DOUBLE bits, and national character
 * text from UTF-16 or CESU-8 to UTF-8. Malformed lengths or fields throw ProtocolError, while zone
 * regions and unknown national sets throw UnsupportedValue.
 */
#include "db/oracle/values.hpp"

#include <bit>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "base/failure.hpp"
#include "db/oracle/errors.hpp"

namespace merovan::db::oracle {
namespace {

// Character set id compared against the column's charset or the session's national set in
// to_value.
constexpr std::uint16_t kAl16Utf16 = 2000;
constexpr std::uint16_t kUtf8 = 871;  // Oracle's UTF8: CESU-8, the national set of older databases

std::uint8_t at(std::string_view bytes, std::size_t i) {
  return static_cast<std::uint8_t>(bytes[i]);
}

// Works in whole minutes from a day count; seconds and nanoseconds are left untouched. The fix-up
// matters only for negative totals, where % gives a negative remainder: a total of -30 first gives
// days 0 and rest -30, which becomes days -1 and rest 1410, i.e. 23:30 on the day before.
void shift_minutes(DateTime& t, int minutes) {
  long long total =
      days_from_civil(t.year, t.month, t.day) * 1440LL + t.hour * 60LL + t.minute + minutes;
  long long days = total / 1440;
  long long rest = total % 1440;
  if (rest < 0) {
    rest += 1440;
    --days;
  }
  civil_from_days(days, t.year, t.month, t.day);
  t.hour = static_cast<int>(rest / 60);
  t.minute = static_cast<int>(rest % 60);
}

// Encodes one code point as 1 to 4 UTF-8 bytes. Both callers pass only values up to 0x10FFFF, with
// lone surrogates already replaced by U+FFFD.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | cp >> 6));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | cp >> 18));
    out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Succeeds only if the whole text is a number that fits in Int. For example, "1.5", "12x", "+3"
// and out-of-range values all fail, so the caller can fall back.
template <typename Int>
bool parse_int(std::string_view text, Int& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

bool is_lob(const ColumnInfo& column) noexcept {
  return column.type == ora_type::kClob || column.type == ora_type::kBlob;
}

bool is_long_format(std::uint8_t type) noexcept {
  return type == ora_type::kLong || type == ora_type::kLongRaw;
}

// The throwing counterpart of supported_kind, for callers that need a kind and treat an
// unsupported column as an error.
ColumnKind kind_of(const ColumnInfo& c) {
  if (const auto kind = supported_kind(c)) {
    return *kind;
  }
  throw Failure(kinds::kDatabase, "Column " + c.name + " has Oracle type " +
                                      std::to_string(c.type) +
                                      ", which this client does not support");
}

std::optional<ColumnKind> supported_kind(const ColumnInfo& c) noexcept {
  switch (c.type) {
    case ora_type::kNumber:
      // Integers with precision up to 9 fit Int32, and precision 10 to 18 fits Int64. For example,
      // NUMBER(12,0) gives Int64, NUMBER(5,2) gives Double, and a NUMBER with precision 0
      // (unspecified) also gives Double.
      if (c.scale == 0 && c.precision > 0 && c.precision <= 9) {
        return ColumnKind::Int32;
      }
      if (c.scale == 0 && c.precision >= 10 && c.precision <= 18) {
        return ColumnKind::Int64;
      }
      return ColumnKind::Double;
    case ora_type::kBinaryInteger:
      return ColumnKind::Int64;
    case ora_type::kBinaryFloat:
    case ora_type::kBinaryDouble:
      return ColumnKind::Double;
    case ora_type::kVarchar:
    case ora_type::kChar:
    case ora_type::kRowid:
      return ColumnKind::Text;
    case ora_type::kLong:
    case ora_type::kClob:
      return ColumnKind::LongText;
    case ora_type::kRaw:
    case ora_type::kLongRaw:
    case ora_type::kBlob:
      return ColumnKind::Binary;
    case ora_type::kDate:
    case ora_type::kTimestamp:
    case ora_type::kTimestampTz:
    case ora_type::kTimestampLtz:
      return ColumnKind::DateTime;
    default:
      return std::nullopt;
  }
}

// Decodes to decimal text. The first byte holds the sign in its high bit and a base-100 exponent
// offset by 0xC1, and each following byte is one base-100 digit plus 1. Traced for C2 02 18: the
// exponent is 1, the digits are 01 and 23, giving "0123" with the point after 4 places; dropping
// the leading zero gives "123" with the point after 3. For C0 33: the exponent is -1 and the digit
// is 50, so the point is at 0; trimming gives "5", and the result is "0.5".
std::string decode_number(std::string_view bytes) {
  // Accepts 1 to 21 bytes: one exponent byte plus up to 20 digit bytes.
  if (bytes.empty() || bytes.size() > 21) {
    throw ProtocolError("a NUMBER of " + std::to_string(bytes.size()) + " bytes");
  }
  const std::uint8_t head = at(bytes, 0);
  // A lone 0x80 byte is zero.
  if (head == 0x80 && bytes.size() == 1) {
    return "0";
  }
  // Oracle's own infinities (a NUMBER column can hold them, e.g. from a BINARY_DOUBLE).
  if (bytes == std::string_view("\xFF\x65", 2)) {
    return "Infinity";
  }
  if (bytes == std::string_view("\x00", 1) || bytes == std::string_view("\x00\x01\x66", 3)) {
    return "-Infinity";
  }
  const bool positive = (head & 0x80) != 0;
  // A negative number stores the exponent byte complemented. For example, head 0x3D complements to
  // 0xC2, which gives exponent 1 as for a positive value.
  int exponent = positive ? head - 0xC1 : (~head & 0xFF) - 0xC1;
  std::size_t count = bytes.size() - 1;
  // A trailing 102 on a negative number is a terminator, not a digit.
  if (!positive && at(bytes, bytes.size() - 1) == 102) {
    --count;
  }
  std::string digits;
  for (std::size_t i = 1; i <= count; ++i) {
    // Negative digits are stored as 101 minus the digit, so 0x18 (24) stands for 77.
    const int d = positive ? at(bytes, i) - 1 : 101 - at(bytes, i);
    // Any byte that maps outside 0..99, such as a 0 byte in a positive number, is rejected.
    if (d < 0 || d > 99) {
      throw ProtocolError("a NUMBER digit out of range");
    }
    digits.push_back(static_cast<char>('0' + d / 10));
    digits.push_back(static_cast<char>('0' + d % 10));
  }
  // Decimal point after (exponent + 1) base-100 digits, i.e. 2*(exponent+1) decimal digits.
  long long point = 2LL * (exponent + 1);
  // Drop the leading zero of the first pair, keeping the point where it was.
  if (!digits.empty() && digits.front() == '0') {
    digits.erase(0, 1);
    --point;
  }
  // Trailing zeros are trimmed only while they lie past the decimal point, so an integer like
  // "1200" with the point after 4 digits keeps them.
  while (!digits.empty() && digits.back() == '0' && static_cast<long long>(digits.size()) > point) {
    digits.pop_back();
  }
  // Reached when every digit was a zero; returns "0" without a sign, even for a negative encoding.
  if (digits.empty()) {
    return "0";
  }
  std::string out = positive ? "" : "-";
  const auto n = static_cast<long long>(digits.size());
  // A point at or before the first digit needs leading zeros: digits "5" with point -1 give
  // "0.05".
  if (point <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (point >= n) {
    out += digits + std::string(static_cast<std::size_t>(point - n), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point)) + "." +
           digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

// Accepts 7 bytes (DATE), 11 (with nanoseconds) or 13 (with two zone bytes). The century and year
// bytes each carry an offset of 100, so 119 and 101 give year 1901. Hour, minute and second each
// carry an offset of 1.
DateTime decode_datetime(std::string_view bytes) {
  if (bytes.size() != 7 && bytes.size() != 11 && bytes.size() != 13) {
    throw ProtocolError("a date of " + std::to_string(bytes.size()) + " bytes");
  }
  DateTime t;
  t.year = (at(bytes, 0) - 100) * 100 + (at(bytes, 1) - 100);
  t.month = at(bytes, 2);
  t.day = at(bytes, 3);
  t.hour = at(bytes, 4) - 1;
  t.minute = at(bytes, 5) - 1;
  t.second = at(bytes, 6) - 1;
  if (bytes.size() >= 11) {
    // Nanoseconds are a 4-byte big-endian count.
    t.nanosecond =
        static_cast<int>(std::uint32_t{at(bytes, 7)} << 24 | std::uint32_t{at(bytes, 8)} << 16 |
                         std::uint32_t{at(bytes, 9)} << 8 | at(bytes, 10));
  }
  // Checks each field's range on its own; day is checked against 31, not against the month's
  // actual length.
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour < 0 || t.hour > 23 ||
      t.minute < 0 || t.minute > 59 || t.second < 0 || t.second > 59 || t.nanosecond < 0 ||
      t.nanosecond > 999999999) {
    throw ProtocolError("a date field out of range");
  }
  // The offset is applied only when both zone bytes are nonzero; if either one is zero, the time
  // is returned unshifted.
  if (bytes.size() == 13 && at(bytes, 11) != 0 && at(bytes, 12) != 0) {
    // Stored in UTC with the zone beside it: an offset, or a region (high bit) whose offset
    // at that date only the server's time zone file knows. Zone bytes 0/0 mean no offset.
    if ((at(bytes, 11) & 0x80) != 0) {
      throw UnsupportedValue(
          "a TIMESTAMP WITH TIME ZONE in a named time zone region, which this client cannot "
          "convert; select it with an offset (e.g. TO_CHAR or SYS_EXTRACT_UTC)");
    }
    // The hour byte has an offset of 20 and the minute byte an offset of 60. Bytes 25 and 90 give
    // +5 h and +30 min, so 330 minutes are added to the stored UTC time.
    shift_minutes(t, (at(bytes, 11) - 20) * 60 + (at(bytes, 12) - 60));
  }
  return t;
}

// Reads the 8 bytes big-endian, then undoes the sortable encoding. Non-negative values are stored
// with the sign bit set, which is cleared here; negative values are stored fully inverted, which
// is inverted back. For example, 1.0 arrives as 0xBFF0000000000000 and becomes 0x3FF0000000000000.
double decode_binary_double(std::string_view bytes) {
  if (bytes.size() != 8) {
    throw ProtocolError("a BINARY_DOUBLE of " + std::to_string(bytes.size()) + " bytes");
  }
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    bits = bits << 8 | at(bytes, i);
  }
  bits = (bits & (1ULL << 63)) ? bits & ~(1ULL << 63) : ~bits;
  return std::bit_cast<double>(bits);
}

// Same sortable-bits decoding as BINARY_DOUBLE, on 4 bytes, with the float widened to double.
double decode_binary_float(std::string_view bytes) {
  if (bytes.size() != 4) {
    throw ProtocolError("a BINARY_FLOAT of " + std::to_string(bytes.size()) + " bytes");
  }
  std::uint32_t bits = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    bits = bits << 8 | at(bytes, i);
  }
  bits = (bits & (1U << 31)) ? bits & ~(1U << 31) : ~bits;
  return static_cast<double>(std::bit_cast<float>(bits));
}

// Decodes big-endian UTF-16. A high surrogate followed by a low one becomes one code point. A high
// surrogate not followed by a low one becomes U+FFFD, and the next unit is then decoded on its
// own; so do a lone low surrogate and a high surrogate in the last unit.
std::string utf16be_to_utf8(std::string_view bytes) {
  if (bytes.size() % 2 != 0) {
    throw ProtocolError("national character data of odd length");
  }
  std::string out;
  // The byte count is only a starting capacity: each 2-byte unit yields 1 to 3 bytes, and a 4-byte
  // pair yields 4.
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    std::uint32_t unit = std::uint32_t{at(bytes, i)} << 8 | at(bytes, i + 1);
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < bytes.size()) {
      const std::uint32_t low = std::uint32_t{at(bytes, i + 2)} << 8 | at(bytes, i + 3);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // For example, D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      } else {
        unit = 0xFFFD;
      }
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      unit = 0xFFFD;
    }
    append_utf8(out, unit);
  }
  return out;
}

// Copies bytes unchanged except for 3-byte surrogate halves. A high half followed by a low half
// becomes one 4-byte UTF-8 sequence, and an unpaired half becomes U+FFFD. Other bytes are not
// validated.
std::string cesu8_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // A supplementary character is a surrogate pair, each half as a 3-byte sequence ED A0..BF.
  const auto half = [&](std::size_t i) -> std::uint32_t {
    if (i + 2 >= bytes.size() || at(bytes, i) != 0xED || (at(bytes, i + 1) & 0xE0) != 0xA0 ||
        (at(bytes, i + 2) & 0xC0) != 0x80) {
      return 0;
    }
    return 0xD000 | (std::uint32_t{at(bytes, i + 1)} & 0x3F) << 6 | (at(bytes, i + 2) & 0x3F);
  };
  for (std::size_t i = 0; i < bytes.size();) {
    const std::uint32_t high = half(i);
    if (high >= 0xD800 && high <= 0xDBFF) {
      const std::uint32_t low = half(i + 3);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00));
        i += 6;
        continue;
      }
    }
    // Either a low half came first or a high half had no low half after it; the replacement covers
    // only these 3 bytes.
    if (high != 0) {
      append_utf8(out, 0xFFFD);  // an unpaired half
      i += 3;
      continue;
    }
    out.push_back(bytes[i]);
    ++i;
  }
  return out;
}

// Values of unsupported types, and Binary kinds, come back as the raw bytes.
Value to_value(const ColumnInfo& column, std::string bytes, std::uint16_t national_charset) {
  const auto kind = supported_kind(column);
  if (!kind) {
    return bytes;
  }
  switch (*kind) {
    case ColumnKind::Int32:
    case ColumnKind::Int64: {
      // The NUMBER is decoded to text first. Text that is not a whole int64, such as a fraction,
      // an out-of-range value or "Infinity", falls back to strtod and is returned as a double.
      const std::string text = decode_number(bytes);
      std::int64_t n = 0;
      if (parse_int(text, n)) {
        return n;
      }
      return std::strtod(text.c_str(), nullptr);
    }
    case ColumnKind::Double:
      if (column.type == ora_type::kBinaryDouble) {
        return decode_binary_double(bytes);
      }
      if (column.type == ora_type::kBinaryFloat) {
        return decode_binary_float(bytes);
      }
      // A NUMBER that maps to Double also goes through the decimal text, so "Infinity" becomes an
      // infinite double.
      return std::strtod(decode_number(bytes).c_str(), nullptr);
    case ColumnKind::DateTime:
      return decode_datetime(bytes);
    case ColumnKind::Text:
    case ColumnKind::LongText: {
      // Database character set data comes converted to our UTF-8 whatever the database keeps
      // (WE8MSWIN1252, WE8ISO8859P1 ...); national character data comes in the national set,
      // which the column's own description names.
      if (column.csfrm != kCsfrmNchar) {
        return bytes;
      }
      // The column's own character set takes precedence; 0 falls back to the session's national
      // set.
      const std::uint16_t charset = column.charset != 0 ? column.charset : national_charset;
      if (charset == kAl16Utf16) {
        return utf16be_to_utf8(bytes);
      }
      if (charset == kUtf8) {
        return cesu8_to_utf8(bytes);
      }
      throw UnsupportedValue("national character data in character set " + std::to_string(charset) +
                             ", which this client cannot convert");
    }
    case ColumnKind::Binary:
      return bytes;
  }
  // Reached only if the kind holds a value outside the listed enumerators.
  return bytes;
}

}  // namespace merovan::db::oracle
