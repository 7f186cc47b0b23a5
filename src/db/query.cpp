/*
 * LazyConnection gets a pooled session only on first use, or when the previous one is no longer
 * open, calling before_connect_ for fresh parameters each time. It hands the session back to the
 * shared SessionPool on close or destruction. Query keeps its SQL with line breaks normalised to
 * CRLF and runs it through the lazy connection, holding the last result set for result().
 */
#include "db/query.hpp"

#include <utility>

#include "base/failure.hpp"
#include "db/session_pool.hpp"

namespace merovan::db {

LazyConnection::LazyConnection(BeforeConnect before_connect)
    : before_connect_(std::move(before_connect)) {}

LazyConnection::~LazyConnection() {
  close();
}

Connection& LazyConnection::get() {
  // A dead session is first released so the pool can discard it, and the parameters are then
  // refreshed before acquiring again.
  if (!connection_ || !connection_->is_open()) {
    close();
    params_ = before_connect_();
    connection_ = SessionPool::shared().acquire(params_);
  }
  return *connection_;
}

bool LazyConnection::is_open() const noexcept {
  return connection_ && connection_->is_open();
}

void LazyConnection::close() noexcept {
  if (!connection_) {
    return;
  }
  // params_ must still be the parameters the session was acquired with, so the pool can match it
  // later. Passing connection_ by move leaves it empty, so a second close does nothing.
  SessionPool::shared().release(params_, std::move(connection_));
}

Query::Query(LazyConnection& connection, std::string_view sql)
    : connection_(&connection), sql_(as_read_back_lines(sql)) {}

ResultSet& Query::open() {
  // The old result is dropped first, so if the query throws, result() reports the query as not
  // open instead of returning stale rows.
  result_.reset();
  result_ = connection_->get().query(sql_);
  return *result_;
}

std::int64_t Query::execute(std::span<const TextBind> binds) {
  // Leaves no result open, so a later result() throws until open() runs again.
  result_.reset();
  return connection_->get().execute(sql_, binds);
}

ResultSet& Query::result() {
  if (!result_) {
    throw Failure(kinds::kDatabase, "Query is not open");
  }
  return *result_;
}

// Ends every line with CRLF, including the last, and treats CR, LF or CRLF as one break. For
// example, "a\nb" gives "a\r\nb\r\n", "a\r\n" stays "a\r\n", "a\r\r\n" gives "a\r\n\r\n", and
// empty text stays empty.
std::string as_read_back_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  std::size_t i = 0;
  while (i < text.size()) {
    const auto stop = text.find_first_of("\r\n", i);
    if (stop == std::string_view::npos) {
      out.append(text.substr(i));
      out.append("\r\n");
      break;
    }
    out.append(text.substr(i, stop - i));
    out.append("\r\n");
    i = stop + 1;
    if (text[stop] == '\r' && i < text.size() && text[i] == '\n') {
      ++i;
    }
  }
  return out;
}

}  // namespace merovan::db
