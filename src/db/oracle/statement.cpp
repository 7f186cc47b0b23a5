/*
 * Builds the TTC request messages an Oracle session sends (execute, define, fetch, LOB read,
 * commit, logoff, ping) and reads SQL text to classify it, list its placeholders and spot FOR
 * UPDATE or RETURNING INTO. Every SQL reader goes through scan_code, so literals, quoted names and
 * comments never count as code. Each request builder except logoff and ping first writes the
 * cursor closes queued in the RequestContext as a piggyback, then a function header carrying the
 * next sequence number, then its own fields, and returns the serialized bytes. bind_values turns
 * named text binds into the ordered value list that execute_request expects.
 */
#include "db/oracle/statement.hpp"

#include <algorithm>

#include "base/failure.hpp"
#include "base/text.hpp"
#include "db/oracle/logon.hpp"

namespace merovan::db::oracle {
namespace {

// Option bits ORed into the options word that write_common_fields sends first.
constexpr std::uint32_t kOptParse = 0x01;
constexpr std::uint32_t kOptBind = 0x08;
constexpr std::uint32_t kOptDefine = 0x10;
constexpr std::uint32_t kOptExecute = 0x20;
constexpr std::uint32_t kOptFetch = 0x40;
constexpr std::uint32_t kOptCommit = 0x100;
constexpr std::uint32_t kOptPlsqlBind = 0x400;
constexpr std::uint32_t kOptNotPlsql = 0x8000;
// The server sends no LONG or LOB value longer than this: the reader's limit.
constexpr auto kMaxLongLength = static_cast<std::uint32_t>(kMaxValueBytes);
// Sent as the character set of every bind or define whose csfrm is nonzero; a csfrm of zero sends
// zero instead.
constexpr std::uint16_t kUtf8Charset = 873;
constexpr std::uint32_t kMaxRowidLength = 5267;  // a universal ROWID's text
constexpr std::uint8_t kBindUseIndicators = 0x01;
constexpr std::uint32_t kLobOpRead = 2;
// A READ of this amount brings the whole LOB; the reader bounds what it takes.
constexpr std::uint64_t kLobReadAll = 0xFFFFFFFFULL;

// Bytes of 0x80 and above count as word characters, so a multi-byte UTF-8 identifier stays one
// word.
bool is_word(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || c == '#' || static_cast<unsigned char>(c) >= 0x80;
}

// Calls `visit(position)` for every character outside literals, quoted names and comments.
template <typename Visit>
void scan_code(std::string_view sql, Visit visit) {
  // The branches skip over a literal, a comment or a quoted name by moving i onto its last
  // character, and the loop's ++i then steps past it. A doubled quote still works: in 'a''b' the
  // first literal ends at index 2, and index 3 opens a second literal that ends at 5. An
  // unterminated literal or comment sets i to the end, which stops the scan.
  for (std::size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    if (c == '\'' || c == '"') {
      const auto end = sql.find(c, i + 1);
      i = end == std::string_view::npos ? sql.size() : end;
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      // i lands on the newline, so ++i skips it and the newline is never visited either.
      const auto end = sql.find('\n', i);
      i = end == std::string_view::npos ? sql.size() : end;
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      const auto end = sql.find("*/", i + 2);
      // end + 1 is the closing '/', which ++i then passes.
      i = end == std::string_view::npos ? sql.size() : end + 1;
    } else if (!visit(i)) {
      return;
    }
  }
}

// Writes exactly 13 values, the count that write_common_fields declares for this vector: parse
// first, the execution count second, the query flag eighth and the execution flags tenth.
void write_al8i4(Writer& w, std::uint32_t parse, std::uint32_t exec_count, bool is_query,
                 std::uint32_t exec_flags) {
  w.ub(parse).ub(exec_count).ub(0).ub(0).ub(0).ub(0).ub(0);
  w.ub(is_query ? 1 : 0).ub(0).ub(exec_flags).ub(0).ub(0).ub(0);
}

// The queued ids go out once: the list is cleared after writing. An empty list writes nothing and
// uses no sequence number.
void write_piggybacks(Writer& w, RequestContext& context, Sequence& sequence) {
  if (context.cursors_to_close.empty()) {
    return;
  }
  write_function_header(w, ttc::kPiggyback, kFnCloseCursors, sequence.next(),
                        context.field_version);
  w.u8(1).ub(context.cursors_to_close.size());
  for (const std::uint16_t id : context.cursors_to_close) {
    w.ub(id);
  }
  context.cursors_to_close.clear();
}

struct Metadata {
  std::uint8_t type;
  std::uint32_t buffer_size;
  std::uint8_t csfrm;
};

// How a column is defined when LOBs make us define them all. The server converts character
// data to UTF-8, up to 4 bytes a character: a size taken from the description (bytes of a
// single-byte database character set) would cut accented text short.
Metadata define_of(const ColumnInfo& c) {
  // Only NCHAR data keeps its own form; every other column is defined in the implicit form.
  const std::uint8_t text_form = c.csfrm == kCsfrmNchar ? kCsfrmNchar : kCsfrmImplicit;
  switch (c.type) {
    case ora_type::kVarchar:
    case ora_type::kChar:
      // A column of 10 characters gets 40 bytes. One with no character count but a buffer size of
      // 25 gets 100. If both are zero the max makes it 1.
      return {c.type,
              std::max<std::uint32_t>(c.max_chars > 0 ? c.max_chars * 4 : c.buffer_size * 4, 1),
              text_form};
    case ora_type::kLong:
    case ora_type::kClob:
      // LONG and CLOB columns are defined as LONG with the largest size, so the text arrives
      // inline rather than as a locator; BLOB and LONG RAW likewise become LONG RAW, with csfrm 0.
      return {ora_type::kLong, kMaxLongLength, text_form};
    case ora_type::kLongRaw:
    case ora_type::kBlob:
      return {ora_type::kLongRaw, kMaxLongLength, 0};
    case ora_type::kRowid:
      // A ROWID is defined as text long enough for a universal ROWID.
      return {ora_type::kVarchar, kMaxRowidLength, kCsfrmImplicit};
    default:
      return {c.type, c.buffer_size, 0};
  }
}

void write_metadata(Writer& w, const Metadata& m, std::uint8_t fv) {
  w.u8(m.type).u8(kBindUseIndicators).u8(0).u8(0);
  w.ub(m.buffer_size).ub(0).ub(0);  // buffer size, max elements, cont flags
  w.ub(0).ub(0);                    // OID, version
  w.ub(m.csfrm != 0 ? kUtf8Charset : 0).u8(m.csfrm);
  w.ub(0);  // max characters
  // The trailing field exists only from the 12.2 field version on.
  if (fv >= field_version::k12_2) {
    w.ub(0);  // oaccolid
  }
}

// Each optional array is a presence byte followed by its count. Without SQL the length is sent as
// 0. The trailing groups depend on the field version, and the extended chunk ids are written only
// inside the 12.2 group.
void write_common_fields(Writer& w, std::uint32_t options, std::uint32_t cursor_id,
                         std::uint32_t sql_length, bool has_sql, std::uint32_t prefetch,
                         std::size_t binds, std::size_t defines, std::uint8_t fv) {
  w.ub(options).ub(cursor_id);
  w.u8(has_sql ? 1 : 0).ub(has_sql ? sql_length : 0);
  w.u8(1).ub(13);  // al8i4 vector of 13
  w.u8(0).u8(0);   // al8o4, al8o4l
  w.ub(0).ub(prefetch).ub(kMaxLongLength);
  w.u8(binds > 0 ? 1 : 0).ub(binds);
  w.u8(0).u8(0).u8(0).u8(0).u8(0);  // al8app, al8txn, al8txl, al8kv, al8kvl
  w.u8(defines > 0 ? 1 : 0).ub(defines);
  w.ub(0);                                      // registration id
  w.u8(0).u8(1).u8(0).ub(0).u8(0).ub(0).ub(0);  // objlist .. registration id msb
  if (fv >= field_version::k12_1) {
    w.u8(0).ub(0).u8(0);  // DML row counts
  }
  if (fv >= field_version::k12_2) {
    w.u8(0).ub(0).u8(0).ub(0).u8(0);  // SQL signature, SQL id
    if (fv >= field_version::k12_2_ext1) {
      w.u8(0).ub(0);  // chunk ids
    }
  }
}

// The words of the statement outside literals, quoted names and comments, upper-cased.
std::vector<std::string> code_words(std::string_view sql) {
  std::vector<std::string> words;
  std::size_t skip_to = 0;
  scan_code(sql, [&](std::size_t i) {
    // A position inside a word (its previous character is a word character or it lies before
    // skip_to) is passed over, so each word is taken once, from its first character.
    if (i < skip_to || !is_word(sql[i]) || (i > 0 && is_word(sql[i - 1]))) {
      return true;
    }
    std::size_t end = i;
    while (end < sql.size() && is_word(sql[end])) {
      ++end;
    }
    words.push_back(to_upper_ascii(sql.substr(i, end - i)));
    skip_to = end;
    return true;
  });
  return words;
}

bool has_words(const std::vector<std::string>& words, std::string_view first,
               std::string_view second) {
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i] == first && words[i + 1] == second) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool locks_rows(std::string_view sql) {
  return has_words(code_words(sql), "FOR", "UPDATE");
}

bool returns_into(std::string_view sql) {
  const std::vector<std::string> words = code_words(sql);
  const auto returning = std::find_if(words.begin(), words.end(), [](const std::string& w) {
    return w == "RETURNING" || w == "RETURN";
  });
  // Needs RETURNING or RETURN followed anywhere later by INTO, as in RETURNING id INTO :x; the two
  // need not be adjacent.
  return returning != words.end() && std::find(returning, words.end(), "INTO") != words.end();
}

StatementKind classify(std::string_view sql) {
  std::string_view word;
  scan_code(sql, [&](std::size_t i) {
    const char c = sql[i];
    // Leading whitespace and '(' are skipped, so "(SELECT ...)" is a query. Leading comments are
    // already skipped by scan_code.
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '(') {
      return true;
    }
    std::size_t end = i;
    while (end < sql.size() && is_word(sql[end])) {
      ++end;
    }
    // If the first code character is not a word character, such as ';', end equals i and word
    // stays empty. Empty SQL leaves it empty too, and both fall through to kDml.
    word = sql.substr(i, end - i);
    return false;
  });
  const std::string upper = to_upper_ascii(word);
  if (upper == "SELECT" || upper == "WITH") {
    return StatementKind::kQuery;
  }
  if (upper == "BEGIN" || upper == "DECLARE" || upper == "CALL") {
    return StatementKind::kPlsql;
  }
  static constexpr std::string_view kDdl[] = {
      "CREATE", "ALTER",   "DROP",    "GRANT",  "REVOKE", "TRUNCATE", "ANALYZE",
      "AUDIT",  "NOAUDIT", "COMMENT", "RENAME", "PURGE",  "FLASHBACK"};
  if (std::find(std::begin(kDdl), std::end(kDdl), upper) != std::end(kDdl)) {
    return StatementKind::kDdl;
  }
  return StatementKind::kDml;
}

std::vector<std::string> placeholder_names(std::string_view sql, StatementKind kind) {
  std::vector<std::string> names;
  scan_code(sql, [&](std::size_t i) {
    // A colon right after another colon or after a word character is no placeholder. In PL/SQL
    // ":=" yields no name either, because no word character follows the colon.
    if (sql[i] != ':' || (i > 0 && (sql[i - 1] == ':' || is_word(sql[i - 1])))) {
      return true;
    }
    std::size_t end = i + 1;
    while (end < sql.size() && is_word(sql[end])) {
      ++end;
    }
    if (end > i + 1) {
      std::string name = to_upper_ascii(sql.substr(i + 1, end - i - 1));
      // In PL/SQL a repeated name is listed once; in SQL every occurrence is listed, so ":a, :a"
      // gives two entries.
      if (kind != StatementKind::kPlsql ||
          std::find(names.begin(), names.end(), name) == names.end()) {
        names.push_back(std::move(name));
      }
    }
    return true;
  });
  return names;
}

// Returns one value per entry of placeholder_names, in text order, matching names
// case-insensitively; the first bind with a matching name wins. It throws if a placeholder has no
// bind or a bind has no placeholder.
std::vector<std::string> bind_values(std::string_view sql, StatementKind kind,
                                     std::span<const TextBind> binds) {
  const std::vector<std::string> names = placeholder_names(sql, kind);
  std::vector<std::string> values;
  values.reserve(names.size());
  for (const std::string& name : names) {
    const auto it = std::find_if(binds.begin(), binds.end(),
                                 [&](const TextBind& b) { return iequals_ascii(b.name, name); });
    if (it == binds.end()) {
      throw Failure(kinds::kDatabase, "No value for the placeholder :" + name);
    }
    values.push_back(it->value);
  }
  for (const TextBind& b : binds) {
    if (std::none_of(names.begin(), names.end(),
                     [&](const std::string& n) { return iequals_ascii(b.name, n); })) {
      throw Failure(kinds::kDatabase, "The statement has no placeholder :" + b.name);
    }
  }
  return values;
}

std::string execute_request(const ExecuteRequest& request, RequestContext& context,
                            Sequence& sequence) {
  const bool query = request.kind == StatementKind::kQuery;
  const bool plsql = request.kind == StatementKind::kPlsql;
  const std::uint8_t fv = context.field_version;
  // For a query with 50 prefetch rows, no binds and no commit, options are parse | execute |
  // not-PL/SQL | fetch.
  std::uint32_t options = kOptParse | kOptExecute | (request.commit ? kOptCommit : 0);
  if (!plsql) {
    options |= kOptNotPlsql;
  }
  if (query && request.prefetch_rows > 0) {
    options |= kOptFetch;
  }
  if (!request.binds.empty()) {
    options |= kOptBind | (plsql ? kOptPlsqlBind : 0);
  }
  for (const std::string& value : request.binds) {
    // The check runs before anything is written, so a rejected PL/SQL bind leaves the sequence and
    // the close queue untouched.
    if (plsql && value.size() > request.max_string_size) {
      throw Failure(kinds::kDatabase,
                    "A text value of " + std::to_string(value.size()) +
                        " bytes cannot be bound in a PL/SQL block; use an INSERT or UPDATE");
    }
  }
  Writer w(context.big_chunks);
  write_piggybacks(w, context, sequence);
  write_function_header(w, ttc::kFunction, kFnExecute, sequence.next(), fv);
  write_common_fields(w, options, 0, static_cast<std::uint32_t>(request.sql.size()), true,
                      query ? request.prefetch_rows : 1, request.binds.size(), 0, fv);
  w.clr(request.sql);
  // No implicit-results flag: we do not read them (one sent all the same fails the statement).
  write_al8i4(w, 1, query ? 0 : 1, query, 0);
  if (!request.binds.empty()) {
    for (const std::string& value : request.binds) {
      // Every bind is described as VARCHAR sized to its own length; an empty value is given 1
      // byte.
      write_metadata(
          w,
          {ora_type::kVarchar, static_cast<std::uint32_t>(std::max<std::size_t>(value.size(), 1)),
           kCsfrmImplicit},
          fv);
    }
    w.u8(ttc::kRowData);
    // Values go in two passes, first those within max_string_size and then the longer ones, each
    // pass keeping bind order, while the metadata above stays in plain bind order.
    const auto is_long = [&](const std::string& v) { return v.size() > request.max_string_size; };
    for (const std::string& value : request.binds) {
      if (!is_long(value)) {
        w.clr(value);
      }
    }
    for (const std::string& value : request.binds) {
      if (is_long(value)) {
        w.clr(value);
      }
    }
  }
  return w.take();
}

// Re-executes an open cursor with the define option and no SQL, describing every column with
// define_of. sink.wire_types must already hold an entry per column, because the chosen wire type
// is stored by index.
std::string define_request(std::uint16_t cursor_id, RowSink& sink, std::uint32_t prefetch_rows,
                           RequestContext& context, Sequence& sequence, bool commit) {
  const std::uint8_t fv = context.field_version;
  Writer w(context.big_chunks);
  write_piggybacks(w, context, sequence);
  write_function_header(w, ttc::kFunction, kFnExecute, sequence.next(), fv);
  write_common_fields(w, kOptDefine | kOptNotPlsql | (commit ? kOptCommit : 0), cursor_id, 0, false,
                      prefetch_rows, 0, sink.columns.size(), fv);
  // No parse here, and the execution count is the number of rows to prefetch.
  write_al8i4(w, 0, prefetch_rows, true, 0);
  for (std::size_t i = 0; i < sink.columns.size(); ++i) {
    const Metadata m = define_of(sink.columns[i]);
    sink.wire_types[i] = m.type;
    write_metadata(w, m, fv);
  }
  return w.take();
}

std::string fetch_request(std::uint16_t cursor_id, std::uint32_t rows, RequestContext& context,
                          Sequence& sequence) {
  Writer w(context.big_chunks);
  write_piggybacks(w, context, sequence);
  write_function_header(w, ttc::kFunction, kFnFetch, sequence.next(), context.field_version);
  // Only the cursor and the row count follow the header.
  w.ub(cursor_id).ub(rows);
  return w.take();
}

std::string lob_read_request(std::string_view locator, RequestContext& context,
                             Sequence& sequence) {
  Writer w(context.big_chunks);
  write_piggybacks(w, context, sequence);
  write_function_header(w, ttc::kFunction, kFnLobOp, sequence.next(), context.field_version);
  // The locator's length is declared here; its bytes follow after the fixed fields.
  w.u8(1).ub(locator.size());  // source locator
  w.u8(0).ub(0);               // destination locator
  w.ub(0).ub(0);               // short source and destination offsets
  w.u8(0).u8(0).u8(0);         // pointers: character set, short amount, NULL LOB
  w.ub(kLobOpRead);
  w.u8(0).u8(0);  // SCN array
  // The source offset is 1, the start of the LOB.
  w.ub(1).ub(0);  // source and destination offsets (UB8)
  w.u8(1);        // pointer: amount
  w.u16be(0).u16be(0).u16be(0);
  w.raw(locator);
  w.ub(kLobReadAll);
  return w.take();
}

std::string commit_request(RequestContext& context, Sequence& sequence) {
  Writer w(context.big_chunks);
  write_piggybacks(w, context, sequence);
  write_function_header(w, ttc::kFunction, kFnCommit, sequence.next(), context.field_version);
  return w.take();
}

std::string logoff_request(RequestContext& context, Sequence& sequence) {
  Writer w;
  // No piggyback is written for logoff.
  context.cursors_to_close.clear();  // the session's end closes them
  write_function_header(w, ttc::kFunction, kFnLogoff, sequence.next(), context.field_version);
  return w.take();
}

std::string ping_request(RequestContext& context, Sequence& sequence) {
  // Unlike the other requests, ping neither sends nor clears the queued cursor closes, so they
  // stay for the next request.
  Writer w;
  write_function_header(w, ttc::kFunction, kFnPing, sequence.next(), context.field_version);
  return w.take();
}

}  // namespace merovan::db::oracle
