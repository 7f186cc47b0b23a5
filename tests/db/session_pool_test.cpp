#include "db/session_pool.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "demo_database.hpp"
#include "support/temp_program_dir.hpp"

namespace merovan::db {
namespace {

using std::chrono::milliseconds;

// A session that counts what happens to it; `answers` decides whether a ping succeeds.
struct Probe {
  int pings = 0;
  int closes = 0;
  bool answers = true;
};

class ProbeConnection final : public Connection {
 public:
  explicit ProbeConnection(Probe& probe) : probe_(&probe) {}
  bool is_open() const noexcept override { return open_; }
  void close() noexcept override {
    ++probe_->closes;
    open_ = false;
  }
  void ping() override {
    ++probe_->pings;
    if (!probe_->answers) {
      throw std::runtime_error("gone");
    }
  }
  ResultSet query(std::string_view) override { return {}; }
  std::int64_t execute(std::string_view, std::span<const TextBind>) override { return 0; }

 private:
  Probe* probe_;
  bool open_ = true;
};

ConnectParams params(const std::string& server, const std::string& password = "tiger") {
  return {.server = server, .user = "scott", .password = password};
}

SessionPool::Settings quick() {
  return {.max_idle = 2, .check_after = milliseconds(50), .close_after = milliseconds(400)};
}

TEST(SessionPool, ReusesASessionOnlyForTheSameParameters) {
  testing::TempProgramDir dir;  // relative SQLite paths open beside the program
  erp::create_demo_database(dir.path() / "a.db");
  SessionPool pool(quick());
  auto first = pool.acquire(params("sqlite:a.db"));
  const Connection* opened = first.get();
  pool.release(params("sqlite:a.db"), std::move(first));
  EXPECT_EQ(pool.idle_count(), 1u);

  auto again = pool.acquire(params("sqlite:a.db"));
  EXPECT_EQ(again.get(), opened) << "the idle session was not reused";
  pool.release(params("sqlite:a.db"), std::move(again));

  // Another password is another configuration: the old session closes, a new one opens.
  auto other = pool.acquire(params("sqlite:a.db", "changed"));
  EXPECT_NE(other.get(), nullptr);
  EXPECT_EQ(pool.idle_count(), 0u);
  pool.release(params("sqlite:a.db", "changed"), std::move(other));
}

TEST(SessionPool, KeepsOnlySoundSessionsAndAtMostItsLimit) {
  SessionPool pool(quick());
  Probe a;
  Probe b;
  Probe c;
  Probe broken;
  auto gone = std::make_unique<ProbeConnection>(broken);
  gone->close();
  pool.release(params("x"), std::move(gone));
  EXPECT_EQ(pool.idle_count(), 0u);

  pool.release(params("x"), std::make_unique<ProbeConnection>(a));
  pool.release(params("x"), std::make_unique<ProbeConnection>(b));
  pool.release(params("x"), std::make_unique<ProbeConnection>(c));
  EXPECT_EQ(pool.idle_count(), 2u);
  EXPECT_EQ(a.closes, 1) << "the longest idle goes first";
  pool.close_idle();
  EXPECT_EQ(b.closes + c.closes, 2);
}

TEST(SessionPool, PingsASessionIdleForAWhileAndReplacesOneThatDoesNotAnswer) {
  testing::TempProgramDir dir;
  erp::create_demo_database(dir.path() / "b.db");
  SessionPool pool(quick());
  Probe fresh;
  pool.release(params("sqlite:b.db"), std::make_unique<ProbeConnection>(fresh));
  auto session = pool.acquire(params("sqlite:b.db"));
  EXPECT_EQ(fresh.pings, 0) << "just released: no round trip spent";
  pool.release(params("sqlite:b.db"), std::move(session));

  std::this_thread::sleep_for(milliseconds(80));
  fresh.answers = false;
  session = pool.acquire(params("sqlite:b.db"));
  EXPECT_EQ(fresh.pings, 1);
  EXPECT_EQ(fresh.closes, 1);
  ASSERT_NE(session, nullptr);
  EXPECT_TRUE(session->is_open()) << "a new session replaces the dead one";
}

TEST(SessionPool, ASessionComesBackWithoutTheWorkOfAFailedBlock) {
  testing::TempProgramDir dir;
  erp::create_demo_database(dir.path() / "c.db");
  SessionPool pool(quick());
  auto session = pool.acquire(params("sqlite:c.db"));
  try {
    session->execute(
        "BEGIN INSERT INTO CUPOM_FISCAL_CAIXA (CFC_ID, CFC_EMP_ID) VALUES (1, 1); "
        "INSERT INTO NO_SUCH_TABLE VALUES (1); END;");
    ADD_FAILURE() << "the block ran";
  } catch (const std::exception& failure) {
    EXPECT_NE(std::string(failure.what()).find("NO_SUCH_TABLE"), std::string::npos)
        << "failed before its second statement: " << failure.what();
  }
  pool.release(params("sqlite:c.db"), std::move(session));

  session = pool.acquire(params("sqlite:c.db"));
  session->execute("INSERT INTO CUPOM_FISCAL_CAIXA (CFC_ID, CFC_EMP_ID) VALUES (2, 1)");
  // Another session sees the next request's row at once, and never the failed block's.
  const auto other = connect(params("sqlite:c.db"));
  EXPECT_EQ(first_field_as_integer(
                other->query("SELECT COUNT(*) FROM CUPOM_FISCAL_CAIXA WHERE CFC_ID = 2")),
            1);
  EXPECT_EQ(first_field_as_integer(
                other->query("SELECT COUNT(*) FROM CUPOM_FISCAL_CAIXA WHERE CFC_ID = 1")),
            0);
  pool.release(params("sqlite:c.db"), std::move(session));
}

TEST(SessionPool, ClosesSessionsIdleTooLongWithoutARequest) {
  SessionPool pool(quick());
  Probe idle;
  pool.release(params("x"), std::make_unique<ProbeConnection>(idle));
  for (int i = 0; i < 100 && pool.idle_count() != 0; ++i) {
    std::this_thread::sleep_for(milliseconds(20));
  }
  EXPECT_EQ(pool.idle_count(), 0u);
  EXPECT_EQ(idle.closes, 1);
}

}  // namespace
}  // namespace merovan::db
