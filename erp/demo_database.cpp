/*
 * Builds an SQLite demo database. It opens a fresh file under a temporary name, runs the embedded
 * schema and demo SQL, then inserts a generated catalogue of products and customers through
 * reusable prepared statements, all inside one transaction. Database and Insert own the connection
 * and the statements, and they turn every SQLite error into a database Failure through fail.
 * create_demo_database checks the options, builds the file beside the target and renames it into
 * place, deleting the temporary file and its companions on any failure.
 */
#include "demo_database.hpp"

#include <sqlite3.h>

#include <string>
#include <system_error>

#include "base/failure.hpp"
#include "base/platform.hpp"

namespace merovan::erp {
namespace embedded {
extern const std::string_view kSchemaSql;
extern const std::string_view kDemoSql;
}  // namespace embedded

namespace {

[[noreturn]] void fail(const std::string& message) {
  throw Failure(kinds::kDatabase, message);
}

class Database {
 public:
  explicit Database(const std::filesystem::path& path) {
    if (sqlite3_open_v2(platform::utf8_of(path).c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
      // db_ stays null only when sqlite3_open_v2 could not allocate a handle at all. Otherwise the
      // handle exists and is closed here even though opening failed, because no destructor runs
      // for a constructor that throws.
      std::string message = db_ == nullptr ? "out of memory" : sqlite3_errmsg(db_);
      sqlite3_close(db_);
      fail("Cannot create " + platform::utf8_of(path) + ": " + message);
    }
  }
  ~Database() { sqlite3_close(db_); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  void exec(std::string_view sql, const char* what) {
    char* error = nullptr;
    // sqlite3_exec needs a NUL-terminated string, which a string_view does not guarantee, hence
    // the copy. sqlite3_exec runs every statement in the text, so a whole script goes in one call.
    const std::string text(sql);
    if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      // The message allocated by sqlite3_exec is preferred, and it is freed before fail throws.
      std::string message = error == nullptr ? sqlite3_errmsg(db_) : error;
      sqlite3_free(error);
      fail(std::string("Cannot build the demo database (") + what + "): " + message);
    }
  }

  sqlite3* get() const noexcept { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

class Insert {
 public:
  // A length of -1 makes SQLite read sql up to its terminating NUL.
  Insert(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
      fail(std::string("Cannot prepare the catalogue generator: ") + sqlite3_errmsg(db));
    }
  }
  ~Insert() { sqlite3_finalize(stmt_); }
  Insert(const Insert&) = delete;
  Insert& operator=(const Insert&) = delete;

  Insert& integer(int index, long long value) {
    sqlite3_bind_int64(stmt_, index, value);
    return *this;
  }
  Insert& real(int index, double value) {
    sqlite3_bind_double(stmt_, index, value);
    return *this;
  }
  Insert& text(int index, const std::string& value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the temporary strings the callers build may
    // die right after the bind.
    sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    return *this;
  }
  void run() {
    if (sqlite3_step(stmt_) != SQLITE_DONE) {
      fail(std::string("Cannot generate the catalogue: ") + sqlite3_errmsg(db_));
    }
    // Resetting after each step lets the same statement run again. The bound values survive the
    // reset, but every caller here rebinds all the parameters of its statement anyway.
    sqlite3_reset(stmt_);
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// Generated products start here so they never meet the hand-written ones.
constexpr long long kFirstGeneratedId = 100001;

void generate_products(sqlite3* db, int count) {
  // Each statement is prepared once and rerun per row; the fixed columns are literals and only the
  // ?N parameters change.
  Insert produto(db, "INSERT INTO PRODUTO VALUES (1, ?1, ?2, ?3, 'UN')");
  Insert fat(db, "INSERT INTO PRODUTO_FAT VALUES (1, ?1, ?2, 18, 0, ?3)");
  Insert fis(db, "INSERT INTO PRODUTO_FIS VALUES (1, ?1, NULL, '22030000')");
  Insert categoria(db, "INSERT INTO PRODUTO_C VALUES (1, ?1, 13, 1, ?2, NULL, 12)");
  Insert cfo(db, "INSERT INTO OPERACAO_PRODUTO_CFO VALUES (1, ?1, 500, 5405, '060', '04')");
  Insert lei(
      db,
      "INSERT INTO PARAM_LEI_13097_ITEM VALUES (1, 1, 1, date('now', 'localtime', '-100 days'), "
      "1, ?1, 1.65, 7.6, 0.1, 0.4)");
  Insert preco(db,
               "INSERT INTO TAB_PRECO VALUES (?1, 1, ?2, 912, 1, 1, date('now', 'localtime', ?3), "
               "date('now', 'localtime', '+365 days'), ?4)");
  static constexpr long long kCategories[] = {10, 11, 20};
  // n=0 gives id 100001 and code text "7891000100001". It also gets the "S" mark in PRODUTO_FAT
  // (every fifth n), a CFO row (every even n), a PARAM_LEI row (every fourth n) and category 10
  // (the list cycles 10, 11, 20).
  for (long long n = 0; n < count; ++n) {
    const long long id = kFirstGeneratedId + n;
    const bool law = n % 4 == 0;
    produto.integer(1, id)
        .text(2, "PRODUTO GERADO " + std::to_string(id))
        .text(3, "789" + std::to_string(1000000000 + id))
        .run();
    fat.integer(1, id).text(2, n % 5 == 0 ? "S" : "N").text(3, law ? "S" : "N").run();
    fis.integer(1, id).run();
    categoria.integer(1, id).integer(2, kCategories[n % 3]).run();
    if (n % 2 == 0) {
      cfo.integer(1, id).run();
    }
    if (law) {
      lei.integer(1, id).run();
    }
    // An old price and a current one, so the price rule has a maximum to find.
    preco.integer(1, 2 * id)
        .integer(2, id)
        .text(3, "-120 days")
        .real(4, 1.0 + static_cast<double>(n % 500) / 10)
        .run();
    // The price rows take the keys 2*id and 2*id+1, so id 100001 uses 200002 and 200003 and no two
    // products share a key. Prices repeat every 500 products, from 1.0/1.5 at n=0 to 50.9/51.4 at
    // n=499.
    preco.integer(1, 2 * id + 1)
        .integer(2, id)
        .text(3, "-10 days")
        .real(4, 1.5 + static_cast<double>(n % 500) / 10)
        .run();
  }
}

void generate_customers(sqlite3* db, int count) {
  Insert cliente(db,
                 "INSERT INTO CLIENTE VALUES (1, ?1, ?2, 99999, ?3, ?4, ?5, NULL, ?6, NULL, "
                 "'2024-01-01', ?7, NULL, NULL)");
  Insert endereco(db,
                  "INSERT INTO CLIENTE_E VALUES (1, ?1, 5017, 0, 2, 1, ?2, 'CENTRO', '01001-000', "
                  "5001, 0, ?3)");
  for (long long n = 0; n < count; ++n) {
    const long long id = kFirstGeneratedId + n;
    // digits has eight characters for any id up to 89999999. For id 100001 it is "10100001", which
    // gives the phone text "(11) 1010-0001" from its two four-character halves.
    const std::string digits = std::to_string(10000000 + id);
    cliente.integer(1, id)
        .integer(2, n % 2 + 1)
        .text(3, "CLIENTE GERADO " + std::to_string(id))
        .text(4, "FANTASIA " + std::to_string(id))
        .text(5, digits)
        .text(6, "cliente" + std::to_string(id) + "@example.com")
        .text(7, "(11) " + digits.substr(0, 4) + "-" + digits.substr(4, 4))
        .run();
    // Addresses alternate between two city codes, with even n taking the first.
    endereco.integer(1, id)
        .text(2, "RUA GERADA, " + std::to_string(n))
        .integer(3, n % 2 == 0 ? 3550308 : 3304557)
        .run();
  }
}

// Removes the database and the -wal, -shm and -journal files SQLite may keep beside it. Errors,
// including missing files, go into ec and are ignored, so the call also works when nothing exists.
void remove_database_files(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    std::filesystem::path companion = path;
    companion += suffix;
    std::filesystem::remove(companion, ec);
  }
}

}  // namespace

std::string_view schema_sql() noexcept {
  return embedded::kSchemaSql;
}
std::string_view demo_sql() noexcept {
  return embedded::kDemoSql;
}

void create_demo_database(const std::filesystem::path& path, const DemoOptions& options) {
  // Counts are checked first, so invalid options never touch the disk.
  if (options.products < 0 || options.customers < 0) {
    fail("The number of generated products and customers cannot be negative");
  }
  std::error_code ec;
  // Without overwrite, an existing target stops the build. With it, the old file stays until the
  // new one is complete.
  if (std::filesystem::exists(path, ec) && !options.overwrite) {
    fail(platform::utf8_of(path) + " already exists; give --force to replace it");
  }
  // The temporary name carries the process id, e.g. "demo.db.building-4242", so builds of the same
  // target from different processes do not collide. Leftovers of an earlier run with the same id
  // are cleared first.
  std::filesystem::path building = path;
  building += ".building-" + std::to_string(platform::process_id());
  remove_database_files(building);
  try {
    {
      // The inner scope closes the connection before the file is renamed.
      Database db(building);
      // WAL mode is set before BEGIN because SQLite cannot change the journal mode inside a
      // transaction.
      db.exec("PRAGMA journal_mode=WAL", "journal mode");
      // Everything up to COMMIT is one transaction, so the generated rows are written in one go
      // and a failure leaves no partial content.
      db.exec("BEGIN", "transaction");
      db.exec(schema_sql(), "schema.sql");
      db.exec(demo_sql(), "demo.sql");
      generate_products(db.get(), options.products);
      generate_customers(db.get(), options.customers);
      db.exec("COMMIT", "commit");
    }
    // The old target and its companion files are removed only now, after the new file is complete,
    // so a stale -wal of the old database is never left beside the new one.
    remove_database_files(path);
    std::filesystem::rename(building, path);
  } catch (const std::filesystem::filesystem_error& error) {
    // Filesystem errors from the rename are reported as a database Failure naming the target.
    remove_database_files(building);
    fail("Cannot put the demo database in place at " + platform::utf8_of(path) + ": " +
         error.what());
  } catch (...) {
    // Every other exception, including the Failures raised while building, is rethrown unchanged
    // after the same cleanup.
    remove_database_files(building);
    throw;
  }
}

}  // namespace merovan::erp
