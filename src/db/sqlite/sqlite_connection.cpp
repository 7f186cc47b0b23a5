#include "sqlite_connection.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <system_error>
#include <utility>

#include "base/failure.hpp"
#include "base/text.hpp"
#include "column_kind.hpp"
#include "date_text.hpp"
#include "erp_package.hpp"
#include "functions.hpp"
#include "oracle_dialect.hpp"
#include "oracle_errors.hpp"
#include "result_kinds.hpp"
#include "transaction.hpp"
#include "write_checks.hpp"
#include "write_queue.hpp"

namespace merovan::db::sqlite {
namespace {

constexpr int kBusyTimeoutMs = 30000;

// Whether `path` names the file that was opened as `identity`.
bool is_same_file(const std::filesystem::path& path,
                  const std::optional<platform::FileStamp>& identity) {
  const auto now = platform::file_stamp(path);
  return now.has_value() == identity.has_value() && (!now || now->same_file(*identity));
}

// A message of the adapter's own; one that starts with an ORA code has that code's cause.
[[noreturn]] void fail(const std::string& message) {
  throw DatabaseFailure(cause_of_oracle_message(message), message);
}

// The database file cannot be opened or is no longer the one opened.
[[noreturn]] void fail_to_reach(const std::string& message) {
  throw DatabaseFailure(Cause::Connection, message);
}

class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) : db_(db) {
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, &tail) !=
        SQLITE_OK) {
      fail_with_error_of(db, oracle_error_text(sqlite3_errmsg(db)));
    }
    if (stmt_ == nullptr) {
      fail("The statement text holds no statement");
    }
    if (!trim(std::string_view(tail)).empty()) {
      fail("The statement text holds more than one statement");
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  sqlite3_stmt* get() noexcept { return stmt_; }

  // Steps once; true while there is a row.
  bool step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
      return true;
    }
    if (rc == SQLITE_DONE) {
      return false;
    }
    fail_with_error_of(db_, sqlite3_errmsg(db_));
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// Binds every parameter of the statement: block variables by their own names, the
// caller's ":name" binds by name without regard to case. Oracle takes '' as NULL.
void bind_parameters(Statement& statement, std::span<const TextBind> binds,
                     const std::vector<BlockVariable>& variables) {
  auto* stmt = statement.get();
  const int count = sqlite3_bind_parameter_count(stmt);
  for (int index = 1; index <= count; ++index) {
    const char* raw = sqlite3_bind_parameter_name(stmt, index);
    const std::string_view name =
        raw == nullptr ? std::string_view{} : std::string_view(raw).substr(1);
    bool bound = false;
    for (const auto& v : variables) {
      if (name == variable_parameter(v.name)) {
        if (const auto* i = std::get_if<std::int64_t>(&v.value)) {
          sqlite3_bind_int64(stmt, index, *i);
        } else if (const auto* d = std::get_if<double>(&v.value)) {
          sqlite3_bind_double(stmt, index, *d);
        } else if (const auto* s = std::get_if<std::string>(&v.value)) {
          sqlite3_bind_text(stmt, index, s->data(), static_cast<int>(s->size()), SQLITE_STATIC);
        } else {
          sqlite3_bind_null(stmt, index);
        }
        bound = true;
      }
    }
    for (const auto& b : binds) {
      if (!bound && iequals_ascii(b.name, name)) {
        if (b.value.empty()) {
          sqlite3_bind_null(stmt, index);
        } else {
          sqlite3_bind_text(stmt, index, b.value.data(), static_cast<int>(b.value.size()),
                            SQLITE_STATIC);
        }
        bound = true;
      }
    }
    if (!bound) {
      fail("Not all variables bound: no value for " + std::string(raw == nullptr ? "?" : raw));
    }
  }
}

Value read_raw(sqlite3_stmt* stmt, int column, SeenStorage& seen) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
      seen.integer = true;
      return sqlite3_column_int64(stmt, column);
    case SQLITE_FLOAT:
      seen.real = true;
      return sqlite3_column_double(stmt, column);
    case SQLITE_TEXT: {
      seen.text = true;
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
    }
    case SQLITE_BLOB: {
      seen.blob = true;
      const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt, column));
      return p == nullptr
                 ? std::string()
                 : std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
    }
    default:
      return Value{};
  }
}

std::string number_as_text(const Value& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) {
    return std::to_string(*i);
  }
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.15g", std::get<double>(v));
  return buffer;
}

std::optional<double> text_as_number(const std::string& text) {
  const auto t = std::string(trim(text));
  if (t.empty()) {
    return std::nullopt;
  }
  char* end = nullptr;
  const double d = std::strtod(t.c_str(), &end);
  if (end != t.c_str() + t.size()) {
    return std::nullopt;
  }
  return d;
}

// Brings a stored value to the form of its column's kind.
Value convert(Value v, ColumnKind kind, const std::string& column) {
  if (is_null(v)) {
    return v;
  }
  const auto bad = [&](const char* what) -> Value {
    fail("Column " + column + " holds a value that is not " + what);
  };
  switch (kind) {
    case ColumnKind::Int32:
    case ColumnKind::Int64:
      if (const auto* d = std::get_if<double>(&v)) {
        return static_cast<std::int64_t>(std::llround(*d));
      }
      if (const auto* s = std::get_if<std::string>(&v)) {
        if (s->empty()) {
          return Value{};
        }
        const auto n = text_as_number(*s);
        return n ? Value{static_cast<std::int64_t>(std::llround(*n))} : bad("a number");
      }
      return v;
    case ColumnKind::Double:
      if (const auto* i = std::get_if<std::int64_t>(&v)) {
        return static_cast<double>(*i);
      }
      if (const auto* s = std::get_if<std::string>(&v)) {
        if (s->empty()) {
          return Value{};
        }
        const auto n = text_as_number(*s);
        return n ? Value{*n} : bad("a number");
      }
      return v;
    case ColumnKind::Text:
    case ColumnKind::LongText:
      if (const auto* s = std::get_if<std::string>(&v)) {
        return s->empty() ? Value{} : v;  // Oracle has no empty text
      }
      return number_as_text(v);
    case ColumnKind::DateTime:
      if (const auto* s = std::get_if<std::string>(&v)) {
        if (s->empty()) {
          return Value{};
        }
        const auto date = parse_date_text(*s);
        return date ? Value{*date} : bad("a date ('YYYY-MM-DD' or 'YYYY-MM-DD HH:MM:SS')");
      }
      return bad("a date ('YYYY-MM-DD' or 'YYYY-MM-DD HH:MM:SS')");
    case ColumnKind::Binary:
      if (std::holds_alternative<std::string>(v)) {
        return v;
      }
      return number_as_text(v);
  }
  return v;
}

bool is_exact_name(const std::vector<std::string>& exact_names, const std::string& name) {
  for (const auto& n : exact_names) {
    if (n == name) {
      return true;
    }
  }
  return false;
}

// Runs a prepared statement to its end and returns its rows with names and kinds.
ResultSet fetch(Statement& statement, const std::vector<std::string>& exact_names) {
  auto* stmt = statement.get();
  const int count = sqlite3_column_count(stmt);
  std::vector<Column> columns(static_cast<std::size_t>(count));
  std::vector<std::optional<ColumnKind>> declared(static_cast<std::size_t>(count));
  for (int c = 0; c < count; ++c) {
    const char* name = sqlite3_column_name(stmt, c);
    std::string text = name == nullptr ? std::string() : std::string(name);
    columns[static_cast<std::size_t>(c)].name =
        is_exact_name(exact_names, text) ? text : to_upper_ascii(text);
    // SQLite names the second of two equal names of a subquery "NAME:1".
    const auto colon = text.rfind(':');
    if (colon != std::string::npos && colon + 1 < text.size() &&
        text.find_first_not_of("0123456789", colon + 1) == std::string::npos) {
      fail("ORA-00918: column ambiguously defined (" + to_upper_ascii(text.substr(0, colon)) + ")");
    }
    const char* type = sqlite3_column_decltype(stmt, c);
    declared[static_cast<std::size_t>(c)] = kind_of_declared_type(type == nullptr ? "" : type);
  }
  std::vector<Row> rows;
  std::vector<SeenStorage> seen(static_cast<std::size_t>(count));
  while (statement.step()) {
    Row row;
    row.reserve(static_cast<std::size_t>(count));
    for (int c = 0; c < count; ++c) {
      row.push_back(read_raw(stmt, c, seen[static_cast<std::size_t>(c)]));
    }
    rows.push_back(std::move(row));
  }
  const auto inferred =
      std::all_of(declared.begin(), declared.end(), [](const auto& k) { return k.has_value(); })
          ? std::vector<std::optional<ColumnKind>>(declared.size())
          : expression_kinds(sqlite3_db_handle(stmt), sqlite3_sql(stmt), count);
  for (std::size_t c = 0; c < columns.size(); ++c) {
    columns[c].kind = declared[c] ? *declared[c] : kind_of_expression(inferred[c], seen[c]);
    for (auto& row : rows) {
      row[c] = convert(std::move(row[c]), columns[c].kind, columns[c].name);
    }
  }
  return {std::move(columns), std::move(rows)};
}

std::optional<double> bound_value(sqlite3_stmt* stmt, int column) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt, column);
    case SQLITE_NULL:
      return std::nullopt;
    default: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      const auto n = text_as_number(p == nullptr ? "" : p);
      if (!n) {
        fail(std::string("Invalid number in the page window: '") + (p == nullptr ? "" : p) + "'");
      }
      return n;
    }
  }
}

// Oracle cannot tell two columns of one name apart in a wrapped SELECT.
void reject_duplicate_names(const std::vector<Column>& columns) {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    for (std::size_t j = i + 1; j < columns.size(); ++j) {
      if (columns[i].name == columns[j].name) {
        fail("ORA-00918: column ambiguously defined (" + columns[i].name + ")");
      }
    }
  }
}

// The ROWNUM window as LIMIT/OFFSET on the inner statement: the rows keep its ORDER BY and
// are numbered in it.
ResultSet query_page(sqlite3* db, const SqlText& text) {
  const auto& window = *text.page_window;
  long long first = 1;
  long long last = 0;
  {
    Statement bounds(db, window.bounds_sql);
    bounds.step();
    const auto upper = bound_value(bounds.get(), 0);
    const auto lower = bound_value(bounds.get(), 1);
    if (upper && lower) {
      last = window.upper_inclusive ? static_cast<long long>(std::floor(*upper))
                                    : static_cast<long long>(std::ceil(*upper)) - 1;
      first = window.lower_exclusive ? static_cast<long long>(std::floor(*lower)) + 1
                                     : static_cast<long long>(std::ceil(*lower));
      first = std::max(first, 1LL);
    }
  }
  const long long count = std::max(0LL, last - first + 1);
  Statement page(db, text.sql + " LIMIT " + std::to_string(count) + " OFFSET " +
                         std::to_string(count == 0 ? 0 : first - 1));
  const auto rows = fetch(page, text.exact_names);
  auto columns = rows.columns();
  columns.push_back(Column{window.row_number_name, ColumnKind::Int64});
  reject_duplicate_names(columns);
  auto values = rows.rows();
  long long number = first;
  for (auto& row : values) {
    row.emplace_back(static_cast<std::int64_t>(number++));
  }
  return {std::move(columns), std::move(values)};
}

std::int64_t run_statement(sqlite3* db, const SqlText& text, std::span<const TextBind> binds,
                           const std::vector<BlockVariable>& variables) {
  if (text.page_window) {
    query_page(db, text);
    return 0;
  }
  Statement statement(db, text.sql);
  bind_parameters(statement, binds, variables);
  while (statement.step()) {
  }
  if (iequals_ascii(text.sql.substr(0, 12), "CREATE TABLE")) {
    install_write_checks(db);
  }
  return sqlite3_stmt_readonly(statement.get()) != 0 ? 0 : sqlite3_changes64(db);
}

// Oracle runs a block all or nothing: a savepoint inside the transaction of its round.
std::int64_t run_block(sqlite3* db, const Block& block, std::span<const TextBind> binds) {
  Transaction savepoint(db, Transaction::kBlock);
  std::int64_t changed = 0;
  for (const auto& step : block.steps) {
    if (const auto* text = std::get_if<SqlText>(&step)) {
      changed += run_statement(db, *text, binds, block.variables);
    } else {
      changed += run_package_call(db, std::get<PackageCall>(step));
    }
  }
  savepoint.commit();
  return changed;
}

}  // namespace

SqliteConnection::SqliteConnection(const std::filesystem::path& path,
                                   std::chrono::seconds statement_limit) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) {
    fail_to_reach("Cannot open the SQLite database " + platform::utf8_of(path) +
                  ": the file does not exist");
  }
  if (!std::filesystem::is_regular_file(status)) {
    fail_to_reach("Cannot open the SQLite database " + platform::utf8_of(path) +
                  ": not a regular file");
  }
  if (std::filesystem::file_size(path, ec) == 0 || ec) {
    fail_to_reach("Cannot open the SQLite database " + platform::utf8_of(path) +
                  ": the file is empty, not a database");
  }
  // Never SQLITE_OPEN_CREATE: a wrong path must fail, not leave an empty database behind.
  const int rc = sqlite3_open_v2(platform::utf8_of(path).c_str(), &db_,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db_ == nullptr ? sqlite3_errstr(rc) : sqlite3_errmsg(db_);
    close();
    fail_to_reach("Cannot open the SQLite database " + platform::utf8_of(path) + ": " + message);
  }
  path_ = path;
  identity_ = platform::file_stamp(path);
  try {
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    // The first read tells a database from any other file.
    bool has_dual = false;
    {
      Statement probe(db_, "SELECT count(*) FROM sqlite_master WHERE upper(name) = 'DUAL'");
      probe.step();
      has_dual = sqlite3_column_int(probe.get(), 0) > 0;
    }
    sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    if (!has_dual) {
      exec(db_, "CREATE TEMP VIEW DUAL AS SELECT 'X' AS DUMMY");
    }
    if (register_oracle_functions(db_) != SQLITE_OK) {
      fail(std::string("Cannot register the Oracle functions: ") + sqlite3_errmsg(db_));
    }
    guard_.install(db_, statement_limit);
  } catch (const Failure& failure) {
    close();
    fail_to_reach("Cannot open the SQLite database " + platform::utf8_of(path) + ": " +
                  failure.message());
  }
}

SqliteConnection::~SqliteConnection() {
  close();
}

bool SqliteConnection::is_open() const noexcept {
  return db_ != nullptr;
}

bool SqliteConnection::looks_usable() const noexcept {
  return db_ != nullptr && is_same_file(path_, identity_);
}

void SqliteConnection::ping() {
  require_open();
  // An open handle goes on reading a file that was deleted or replaced; the database the
  // configuration names is the file now at the path.
  if (!is_same_file(path_, identity_)) {
    close();
    fail_to_reach("The SQLite database " + platform::utf8_of(path_) +
                  " is no longer the file that was opened");
  }
}

void SqliteConnection::close() noexcept {
  if (db_ != nullptr) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

sqlite3* SqliteConnection::require_open() const {
  if (db_ == nullptr) {
    fail_to_reach("The SQLite connection is closed");
  }
  return db_;
}

template <typename Work>
auto SqliteConnection::guarded(QueryGuard::Mode mode, Work&& work) {
  QueryGuard::Run run(guard_, mode);
  try {
    return work();
  } catch (const Failure&) {
    if (!guard_.reason().empty()) {
      fail(guard_.reason());
    }
    throw;
  }
}

ResultSet SqliteConnection::query(std::string_view sql) {
  auto* db = require_open();
  const auto translation = translate(sql, db);
  const auto* text = std::get_if<SqlText>(&translation);
  if (text == nullptr) {
    fail("A PL/SQL block returns no rows; run it with execute");
  }
  return guarded(QueryGuard::Mode::Reading, [&] {
    if (text->page_window) {
      return query_page(db, *text);
    }
    Statement statement(db, text->sql);
    bind_parameters(statement, {}, {});
    return fetch(statement, text->exact_names);
  });
}

std::int64_t SqliteConnection::execute(std::string_view sql, std::span<const TextBind> binds) {
  auto* db = require_open();
  ensure_write_checks(db);
  const auto translation = translate(sql, db);
  return guarded(QueryGuard::Mode::Writing, [&]() -> std::int64_t {
    // In arrival order with this process's other writers, committed together with them.
    return run_queued(db, identity_, [&](sqlite3* target) {
      if (const auto* block = std::get_if<Block>(&translation)) {
        return run_block(target, *block, binds);
      }
      return run_statement(target, std::get<SqlText>(translation), binds, {});
    });
  });
}

}  // namespace merovan::db::sqlite
