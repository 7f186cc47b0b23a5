#include "db/oracle/provider.hpp"

#include "db/oracle/session.hpp"

namespace merovan::db::oracle {
namespace {

class OracleConnection final : public Connection {
 public:
  explicit OracleConnection(const ConnectParams& params) : session_(params) {}

  bool is_open() const noexcept override { return session_.is_open(); }
  void close() noexcept override { session_.close(); }
  void ping() override { session_.ping(); }
  ResultSet query(std::string_view sql) override { return session_.query(sql); }
  std::int64_t execute(std::string_view sql, std::span<const TextBind> binds) override {
    return session_.execute(sql, binds);
  }

 private:
  Session session_;
};

}  // namespace

std::unique_ptr<Connection> open(const ConnectParams& params) {
  return std::make_unique<OracleConnection>(params);
}

}  // namespace merovan::db::oracle
