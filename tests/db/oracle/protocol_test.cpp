// The response parser against recorded sessions split at every byte, and the session against
// a transport failure injected at every read and write.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "db/oracle/errors.hpp"
#include "db/oracle/logon.hpp"
#include "db/oracle/negotiate.hpp"
#include "db/oracle/packet.hpp"
#include "db/oracle/response.hpp"
#include "db/oracle/session.hpp"
#include "db/oracle/statement.hpp"
#include "oracle/oracle_double.hpp"
#include "oracle/wrapping_transport.hpp"

namespace merovan::db::oracle {
namespace {

using testing::OracleDouble;

// Inbound bytes of one connection, cut where the client wrote (each cut starts a response).
struct Recording {
  std::string inbound;
  std::vector<std::size_t> writes;  // inbound size at each write
};

class RecordingTransport final : public Transport {
 public:
  RecordingTransport(std::unique_ptr<Transport> inner, std::shared_ptr<Recording> out)
      : inner_(std::move(inner)), out_(std::move(out)) {}
  void write(std::string_view bytes) override {
    out_->writes.push_back(out_->inbound.size());
    inner_->write(bytes);
  }
  std::size_t read(char* buffer, std::size_t capacity) override {
    const std::size_t n = inner_->read(buffer, capacity);
    out_->inbound.append(buffer, n);
    return n;
  }
  void set_read_timeout(std::chrono::milliseconds timeout) override {
    inner_->set_read_timeout(timeout);
  }
  void close() noexcept override { inner_->close(); }

 private:
  std::unique_ptr<Transport> inner_;
  std::shared_ptr<Recording> out_;
};

// The TTC bytes of each response: the DATA payloads (without their flags) that arrived
// between one write and the next. Packets before ACCEPT have 16-bit lengths.
std::vector<std::string> responses_of(const Recording& rec) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  bool large = false;
  std::size_t next_write = 1;
  std::string current;
  while (pos + 8 <= rec.inbound.size()) {
    while (next_write < rec.writes.size() && rec.writes[next_write] <= pos) {
      if (!current.empty()) {
        out.push_back(current);
        current.clear();
      }
      ++next_write;
    }
    const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(rec.inbound[pos + i]); };
    const std::size_t length =
        large ? (std::size_t{b(0)} << 24 | std::size_t{b(1)} << 16 | std::size_t{b(2)} << 8 | b(3))
              : (std::size_t{b(0)} << 8 | b(1));
    if (b(4) == packet_type::kAccept) {
      large = true;
    } else if (b(4) == packet_type::kData) {
      current.append(rec.inbound, pos + 10, length - 10);
    }
    pos += length;
  }
  if (!current.empty()) {
    out.push_back(current);
  }
  return out;
}

struct Parsed {
  CallResult result;
  RowSink sink;
};

Parsed parse(const std::string& response, std::size_t split, CallKind kind, const RowSink& before,
             std::uint8_t fv) {
  Parsed out{{}, before};
  std::vector<std::string> chunks;
  if (split == 0) {
    chunks = {response};
  } else {
    chunks = {response.substr(0, split), response.substr(split)};
  }
  std::size_t next = 0;
  Reader reader([&](std::string& buffer) {
    if (next >= chunks.size()) {
      return false;
    }
    buffer += chunks[next++];
    return true;
  });
  out.result = read_response(reader, ResponseContext{fv, kind, &out.sink});
  EXPECT_TRUE(reader.at_end()) << "bytes left after the response";
  return out;
}

void expect_same(const Parsed& a, const Parsed& b) {
  EXPECT_EQ(a.result.error_code, b.result.error_code);
  EXPECT_EQ(a.result.error_message, b.result.error_message);
  EXPECT_EQ(a.result.cursor_id, b.result.cursor_id);
  EXPECT_EQ(a.result.row_count, b.result.row_count);
  EXPECT_EQ(a.result.parameters, b.result.parameters);
  EXPECT_EQ(a.sink.rows, b.sink.rows);
  EXPECT_EQ(a.sink.columns.size(), b.sink.columns.size());
}

class SplitResponses : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(SplitResponses, EveryResponseParsesTheSameSplitAtEveryByte) {
  const std::vector<std::string> options = GetParam();
  OracleDouble server(options, "client.json");
  auto recording = std::make_shared<Recording>();
  SessionOptions session_options;
  session_options.transport = [&](const std::string& host, int port, const Timeouts& t) {
    return std::make_unique<RecordingTransport>(connect_tcp(host, port, t), recording);
  };
  session_options.fetch_rows = 7;  // more fetch responses, several with bit vectors
  std::uint8_t fv = 0;
  {
    Session session({server.easy_connect(), "scott", "tiger"}, session_options);
    fv = session.server().field_version;
    session.query("SELECT * FROM all_types");
    session.query("SELECT * FROM numbers");
    session.query("SELECT * FROM dates");
    session.query("select n, label from big_table where rownum <= 20");
    session.execute("UPDATE t SET x = :x", std::vector<TextBind>{{"x", std::string(300, 'x')}});
    session.execute("BEGIN NULL; END;");
    EXPECT_THROW(session.query("SELECT * FROM no_such_table"), ServerError);
  }
  const std::vector<std::string> responses = responses_of(*recording);
  // PROTOCOL, DATA_TYPES, two logon calls, then the statements and the logoff.
  ASSERT_GT(responses.size(), 10u);
  for (std::size_t split = 0; split < responses[0].size(); ++split) {
    Reader r(std::string_view(responses.front()).substr(0, split));
    EXPECT_THROW(read_protocol_response(r), ProtocolError);
  }
  RowSink state;
  for (std::size_t i = 2; i < responses.size(); ++i) {
    SCOPED_TRACE("response " + std::to_string(i));
    const CallKind kind = i < 4 ? CallKind::kLogon : CallKind::kStatement;
    // Each call's rows are its own (the double repeats no value across calls), and a new
    // statement's description is refused after rows.
    state.rows.clear();
    const Parsed whole = parse(responses[i], 0, kind, state, fv);
    for (std::size_t split = 1; split < responses[i].size(); ++split) {
      const Parsed cut = parse(responses[i], split, kind, state, fv);
      expect_same(whole, cut);
      if (::testing::Test::HasFailure()) {
        FAIL() << "split at " << split;
      }
    }
    // Cut short anywhere, a response is an error, never a wrong answer.
    for (std::size_t end = 0; end < responses[i].size(); end += 1 + end / 16) {
      RowSink scratch = state;
      Reader reader(std::string_view(responses[i]).substr(0, end));
      EXPECT_THROW(read_response(reader, ResponseContext{fv, kind, &scratch}), ProtocolError);
    }
    state = whole.sink;
    // The client re-defined LOB columns to come inline, as LONG, from the next call on.
    if (std::any_of(state.columns.begin(), state.columns.end(),
                    [](const ColumnInfo& c) { return is_lob(c); })) {
      RequestContext context;
      context.field_version = fv;
      Sequence sequence;
      define_request(0, state, 1, context, sequence);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    FieldVersions, SplitResponses,
    ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"--field-version", "24"},
                      std::vector<std::string>{"--field-version", "7", "--sdu", "512"}));

// The end-of-call message with a row count (field version 14 adds two fields before the text).
void write_error(Writer& w, std::uint32_t code, std::uint64_t rows, std::string_view text,
                 std::uint8_t fv, std::uint16_t cursor = 9) {
  w.u8(ttc::kError).ub(0).ub(0).ub(0).ub(0).ub(0).ub(0).ub(cursor).ub(0);
  for (int i = 0; i < 6; ++i) {
    w.u8(0);
  }
  w.ub(0).ub(0).u8(0).ub(0).ub(0).ub(0).u8(0).u8(0).ub(0).ub(0).two_lengths("");
  w.ub(0).ub(0).ub(0).ub(code).ub(rows);
  if (fv >= field_version::k20_1) {
    w.ub(0).ub(0);
  }
  if (code != 0) {
    w.clr(text);
  }
}

TEST(ResponseMessages, InterleavedMessagesAreSkippedInEveryLayout) {
  for (const std::uint8_t fv : {7, 13, 24}) {
    SCOPED_TRACE(static_cast<int>(fv));
    Writer w;
    w.u8(ttc::kWarning).ub(28002).ub(30).ub(0).clr("ORA-28002: the password will expire");
    w.u8(ttc::kServerPiggyback).u8(1);
    w.u8(ttc::kServerPiggyback).u8(2).ub(4242).clr("pid");
    w.u8(ttc::kServerPiggyback).u8(4).ub(1).u8(0).ub(1).u8(0).ub(3).clr("key").ub(0).ub(7);
    w.ub(0).ub(12).ub(345);
    w.u8(ttc::kServerPiggyback).u8(7).two_lengths("LTXID");
    w.u8(ttc::kToken).ub(0x1122334455667788ULL);
    w.u8(ttc::kParameter).ub(1).ub(5).ub(2).raw("tx").ub(1).ub(6).clr("SCOTT").ub(0).ub(168);
    w.ub(0);
    w.u8(ttc::kIoVector).u8(0).ub(2).ub(0).ub(0).ub(0).ub(0).ub(0).u8(32).u8(32);
    write_error(w, 0, 3, "", fv);
    const std::string bytes = w.take();
    for (std::size_t split = 0; split < bytes.size(); ++split) {
      std::size_t calls = 0;
      Reader reader([&](std::string& buffer) {
        if (calls > 1) {
          return false;
        }
        buffer += calls++ == 0 ? bytes.substr(0, split) : bytes.substr(split);
        return true;
      });
      const CallResult result = read_response(reader, ResponseContext{fv, CallKind::kStatement});
      ASSERT_EQ(result.row_count, 3u) << "split at " << split;
      ASSERT_EQ(result.cursor_id, 9u);
      ASSERT_TRUE(reader.at_end());
    }
  }
  struct Bad {
    const char* name;
    std::string bytes;
  };
  const Bad bad[] = {{"unknown message", std::string(1, '\x63')},
                     {"unknown piggyback", std::string("\x17\x63", 2)},
                     {"rows before a description", std::string("\x07\x01\x41", 3)}};
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    Reader reader(b.bytes);
    RowSink sink;
    EXPECT_THROW(read_response(reader, ResponseContext{13, CallKind::kStatement, &sink}),
                 ProtocolError);
  }
}

// The body of a description (after its leading bytes): columns of the given types, each
// with a buffer of 10, named C1, C2, ... (or all `name`).
std::string describe_body(const std::vector<std::uint8_t>& types, std::uint8_t fv,
                          const std::string& name = {}) {
  Writer w;
  w.ub(100).ub(types.size());
  if (!types.empty()) {
    w.u8(0);
  }
  for (std::size_t i = 0; i < types.size(); ++i) {
    const bool text = types[i] == ora_type::kVarchar || types[i] == ora_type::kLong;
    w.u8(types[i]).u8(0).u8(0).u8(0).ub(10).ub(0).ub(0).ub(0).ub(0).ub(text ? 873 : 0);
    w.u8(text ? 1 : 0).ub(text ? 10 : 0);
    if (fv >= field_version::k12_2) {
      w.ub(0);
    }
    w.u8(1).u8(0).two_lengths(name.empty() ? "C" + std::to_string(i + 1) : name);
    w.two_lengths("").two_lengths("").ub(i + 1).ub(0);
  }
  w.two_lengths("").ub(0).ub(0).ub(0).ub(0).two_lengths("");
  return w.take();
}

std::string describe_types(const std::vector<std::uint8_t>& types, std::uint8_t fv,
                           const std::string& name = {}) {
  Writer w;
  w.u8(ttc::kDescribeInfo).u8(0).raw(describe_body(types, fv, name));
  return w.take();
}

// A DESCRIBE message of VARCHAR2(10) columns.
std::string describe(std::size_t columns, std::uint8_t fv, const std::string& name = {}) {
  return describe_types(std::vector<std::uint8_t>(columns, ora_type::kVarchar), fv, name);
}

std::string row(std::initializer_list<std::string_view> values) {
  Writer w;
  w.u8(ttc::kRowData);
  for (const std::string_view v : values) {
    w.clr(v);
  }
  return w.take();
}

// What a broken or hostile server may send: each must end in the ProtocolError that names it,
// never in a read out of bounds (the asan preset runs this), an endless loop or memory without
// bound. Every case is a complete response (it ends with the end-of-call message), so a
// decoder without the check would read it to its end and succeed.
TEST(ResponseMessages, HostileResponsesAreRefusedWithoutHarm) {
  constexpr std::uint8_t fv = 13;
  const std::string bits_repeat_second =
      std::string(1, static_cast<char>(ttc::kBitVector)) + std::string("\x01\x02\x01", 3);
  Writer end;
  write_error(end, kNoMoreRows, 1, "ORA-01403: no data found", fv);
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;        // part of the ProtocolError's message
    std::size_t rows_before;  // rows of one column already in the sink
    std::uint64_t max_rows = 1000;
    CallKind kind = CallKind::kStatement;
  };
  Writer many_keys;
  many_keys.u8(ttc::kParameter).ub(kMaxLogonParameters + 1);
  for (std::size_t i = 0; i <= kMaxLogonParameters; ++i) {
    many_keys.key_value("K" + std::to_string(i), "v");
  }
  Writer big_keys;
  const std::size_t big = kMaxLogonParameterBytes / 8 + 1;
  big_keys.u8(ttc::kParameter).ub(8);
  for (int i = 0; i < 8; ++i) {
    big_keys.key_value("K" + std::to_string(i), std::string(big, 'v'));
  }
  const Case cases[] = {
      {"a wider description after a row, then a repeat beyond the old width",
       describe(1, fv) + row({"a"}) + describe(2, fv) + bits_repeat_second + row({"b"}),
       "a column description after rows", 0},
      {"a wider description in a later call", describe(2, fv) + bits_repeat_second + row({"b"}),
       "a column description after rows", 1},
      {"a row header with a bit vector longer than the row",
       describe(1, fv) + std::string("\x06\x00\x00\x00\x00\x00\x04\x7f\xff\xff\xff\x00", 12) +
           std::string(1, '\0'),
       "a row header with a bit vector of", 0},
      {"a value longer than any we asked for",
       describe(1, fv) + std::string("\x07\xfe\x04\x7f\xff\xff\xff", 7) + std::string(64, 'x'),
       "a value longer than", 0},
      {"a column name of 100 000 bytes", describe(1, fv, std::string(100000, 'N')),
       "a value of 100000 bytes where at most", 0},
      {"more rows than the call asked for", describe(1, fv) + row({"a"}) + row({"b"}),
       "more rows than the 1 asked for", 0, 1},
      {"more logon parameters than any server sends", many_keys.take(),
       "logon parameters, more than", 0, 1000, CallKind::kLogon},
      {"logon parameters larger than any server sends", big_keys.take(),
       "logon parameters of more than", 0, 1000, CallKind::kLogon},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RowSink sink;
    if (c.rows_before > 0) {
      sink.columns.resize(1);
      sink.columns[0].type = ora_type::kVarchar;
      sink.columns[0].buffer_size = 10;
      sink.wire_types = {ora_type::kVarchar};
      sink.described = true;
      sink.rows.assign(c.rows_before, Row{Value{std::string("x")}});
    }
    const std::string bytes = c.bytes + end.bytes();
    Reader reader(bytes);
    try {
      read_response(reader, ResponseContext{fv, c.kind, &sink, c.max_rows});
      ADD_FAILURE() << "accepted";
    } catch (const ProtocolError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}

// Columns whose values are not one length-prefixed byte string are skipped by their own
// layout (LOB locators as python-oracledb reads them, with size and chunk size): the column
// after them, the next row and the end of the call still read right.
TEST(ResponseMessages, ValuesOfTypesWeCannotSendAreSkippedInStep) {
  constexpr std::uint8_t fv = 13;
  const std::vector<std::uint8_t> types = {
      ora_type::kUrowid, ora_type::kBfile,  ora_type::kJson,
      ora_type::kVector,
      ora_type::kClob,  // a locator, sent before a define
      ora_type::kObject, ora_type::kCursor, 183 /* INTERVAL DAY TO SECOND */,
      ora_type::kVarchar};
  Writer w;
  w.raw(describe_types(types, fv));
  const auto lob_like = [&](bool null) {
    if (null) {
      w.ub(0);
    } else {
      w.ub(1).ub(10).ub(8132).clr("data").clr(std::string(40, 'L'));
    }
  };
  for (const bool null : {false, true}) {
    w.u8(ttc::kRowData);
    if (null) {
      w.u8(0);
    } else {
      w.clr(std::string(1, '\x0d')).clr(std::string("\x01") + std::string(12, '\x02'));
    }
    if (null) {
      w.ub(0);
    } else {
      w.ub(40).clr(std::string(40, 'B'));
    }
    lob_like(null);
    lob_like(null);
    if (null) {
      w.ub(0);
    } else {
      w.ub(40).ub(10).ub(8132).clr(std::string(40, 'C'));
    }
    w.two_lengths(null ? "" : std::string(16, 'T')).two_lengths("").two_lengths("").ub(1);
    w.ub(null ? 0 : 5).ub(0);
    if (!null) {
      w.clr("<x/>!");
    }
    w.u8(1).raw(describe_body({ora_type::kVarchar}, fv)).ub(7);
    if (null) {
      w.u8(0);
    } else {
      w.clr(std::string(11, '\x3c'));
    }
    w.clr(null ? "again" : "after");
  }
  write_error(w, kNoMoreRows, 2, "ORA-01403: no data found", fv);
  const std::string bytes = w.take();
  for (std::size_t split = 0; split < bytes.size(); split += 7) {
    RowSink sink;
    std::size_t calls = 0;
    Reader reader([&](std::string& buffer) {
      if (calls > 1) {
        return false;
      }
      buffer += calls++ == 0 ? bytes.substr(0, split) : bytes.substr(split);
      return true;
    });
    const CallResult result =
        read_response(reader, ResponseContext{fv, CallKind::kStatement, &sink});
    ASSERT_EQ(result.error_code, kNoMoreRows) << "split at " << split;
    ASSERT_TRUE(reader.at_end());
    ASSERT_EQ(sink.rows.size(), 2u);
    EXPECT_EQ(std::get<std::string>(sink.rows[0].back()), "after");
    EXPECT_EQ(std::get<std::string>(sink.rows[1].back()), "again");
    EXPECT_EQ(sink.nested_cursors, (std::vector<std::uint16_t>{7, 7}));
    EXPECT_TRUE(sink.refusal.empty());
    // The CLOB locator of the first row is kept, to be read once the call has ended.
    ASSERT_EQ(sink.pending_lobs.size(), 1u);
    EXPECT_EQ(sink.pending_lobs[0].row, 0u);
    EXPECT_EQ(sink.pending_lobs[0].column, 4u);
    EXPECT_EQ(sink.pending_lobs[0].locator, std::string(40, 'C'));
  }
  ColumnInfo urowid;
  urowid.name = "C1";
  urowid.type = ora_type::kUrowid;
  try {
    kind_of(urowid);
    ADD_FAILURE() << "UROWID accepted";
  } catch (const Failure& f) {
    EXPECT_EQ(std::string(f.what()),
              "Column C1 has Oracle type 208, which this client does not support");
  }
}

// Answers that are read to their end but cannot be handed on: the statement fails with the
// message after the whole call, so the session stays in step.
TEST(ResponseMessages, RefusedAnswersAreReadToTheirEnd) {
  constexpr std::uint8_t fv = 13;
  struct Case {
    const char* name;
    std::string bytes;
    std::string refusal;  // part of it; empty: none
    std::vector<std::uint16_t> cursors;
  };
  const std::string tstz_in_region =
      describe_types({ora_type::kTimestampTz}, fv) +
      row({std::string("\x78\x7c\x07\x01\x04\x01\x01\x00\x00\x00\x00\x9b\x20", 13)});
  Writer long_cut;
  long_cut.raw(describe_types({ora_type::kLong}, fv)).u8(ttc::kRowData).clr("cut").ub(0).ub(1406);
  // Binds IN, IN OUT and OUT; each OUT value is the value (CLR) and its actual length (SB4,
  // non-zero only when cut), as python-oracledb reads them outside a fetch.
  Writer out_binds;
  out_binds.u8(ttc::kIoVector).u8(0).ub(3).ub(0).ub(0).ub(0).ub(0).ub(0).u8(32).u8(48).u8(16);
  out_binds.u8(ttc::kRowData).clr("returned").ub(0).clr("").ub(0);
  Writer implicit;
  implicit.u8(ttc::kImplicitResultSet).ub(1).u8(1).u8(0);
  implicit.raw(describe_body({ora_type::kVarchar}, fv)).ub(9);
  const Case cases[] = {
      {"a time zone region", tstz_in_region, "Column C1 holds a TIMESTAMP WITH TIME ZONE", {}},
      {"a LONG cut at our limit", long_cut.take(), "Column C1 holds a value longer than 64 MB", {}},
      {"binds the block assigns to", out_binds.take(), "", {}},
      {"an implicit result set", implicit.take(), "implicit result sets", {9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Writer w;
    w.raw(c.bytes);
    write_error(w, 0, 1, "", fv);
    const std::string bytes = w.take();
    Reader reader(bytes);
    RowSink sink;
    EXPECT_NO_THROW(read_response(reader, ResponseContext{fv, CallKind::kStatement, &sink}));
    EXPECT_TRUE(reader.at_end());
    if (c.refusal.empty()) {
      EXPECT_TRUE(sink.refusal.empty()) << sink.refusal;
    } else {
      EXPECT_NE(sink.refusal.find(c.refusal), std::string::npos) << sink.refusal;
    }
    EXPECT_EQ(sink.nested_cursors, c.cursors);
  }
}

// Oracle 11.2 (field version 6), as go-ora reads it: the end-of-call message carries the error
// number in its UB2 return code and the row count in its "current row" field, and has three
// empty DLCs where later versions have the batch error arrays; long CLR chunks have one-byte
// lengths.
TEST(ResponseMessages, Oracle11_2LayoutsOfTheEndOfCallAndOfLongValues) {
  constexpr std::uint8_t fv = 6;
  const auto end_of_call = [](std::uint16_t code, std::uint32_t rows, std::string_view text) {
    Writer w(false);
    w.u8(ttc::kError).ub(0).ub(0).ub(rows).ub(code).ub(0).ub(0).ub(3).ub(0);
    for (int i = 0; i < 6; ++i) {
      w.u8(0);
    }
    w.ub(0).ub(0).u8(0).ub(0).ub(0).ub(0).u8(0).u8(0).ub(0).ub(0).two_lengths("");
    w.two_lengths("").two_lengths("").two_lengths("");
    if (code != 0) {
      w.clr(text);
    }
    return w.take();
  };
  struct Case {
    std::string bytes;
    std::uint32_t code;
    std::uint64_t rows;
    std::string message;
  };
  const std::string long_text(300, 'L');
  Writer long_row(false);
  long_row.raw(describe(1, fv)).u8(ttc::kRowData).clr(long_text);
  const Case cases[] = {
      {end_of_call(0, 3, ""), 0, 3, ""},
      {end_of_call(942, 0, "ORA-00942: table or view does not exist\n"), 942, 0,
       "ORA-00942: table or view does not exist"},
      {long_row.take() + end_of_call(1403, 1, "ORA-01403: no data found"), 1403, 1,
       "ORA-01403: no data found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Reader reader(c.bytes);
    reader.use_big_chunks(false);
    RowSink sink;
    const CallResult result =
        read_response(reader, ResponseContext{fv, CallKind::kStatement, &sink});
    EXPECT_EQ(result.error_code, c.code);
    EXPECT_EQ(result.row_count, c.rows);
    EXPECT_EQ(result.cursor_id, 3u);
    EXPECT_EQ(result.error_message, c.message);
    EXPECT_TRUE(reader.at_end());
    if (!sink.rows.empty()) {
      EXPECT_EQ(std::get<std::string>(sink.rows[0][0]), long_text);
    }
  }
  // One-byte chunk lengths, in 64-byte chunks: 0xFE, 64 | 64 bytes, ..., 44 | 44 bytes, 0.
  Writer small(false);
  small.clr(long_text);
  const std::string bytes = small.take();
  ASSERT_EQ(bytes.size(), 1 + 5 + 300 + 1);
  EXPECT_EQ(static_cast<std::uint8_t>(bytes[0]), kLongClrMarker);
  EXPECT_EQ(bytes[1], 64);
  EXPECT_EQ(bytes[1 + 4 * 65], 44);
  EXPECT_EQ(bytes.back(), 0);
}

// Database character sets: character data arrives converted to UTF-8 whatever the database
// keeps (the description names WE8MSWIN1252, 178, or WE8ISO8859P1, 31); national character
// data arrives in the national set the column names: AL16UTF16 (2000) or, on older databases,
// UTF8 (871), which is CESU-8 (a character beyond the BMP as two 3-byte surrogates).
TEST(ResponseMessages, CharacterSetsOfColumnsDecideHowTheirTextIsRead) {
  constexpr std::uint8_t fv = 13;
  struct Column {
    std::uint8_t type;
    std::uint16_t charset;
    std::uint8_t csfrm;
  };
  const Column columns[] = {
      {ora_type::kVarchar, 178, kCsfrmImplicit}, {ora_type::kChar, 31, kCsfrmImplicit},
      {ora_type::kVarchar, 871, kCsfrmNchar},    {ora_type::kVarchar, 2000, kCsfrmNchar},
      {ora_type::kLong, 871, kCsfrmNchar},       {ora_type::kVarchar, 1, kCsfrmNchar}};
  Writer w;
  w.u8(ttc::kDescribeInfo).u8(0).ub(100).ub(std::size(columns)).u8(0);
  for (std::size_t i = 0; i < std::size(columns); ++i) {
    const Column& c = columns[i];
    w.u8(c.type).u8(0).u8(0).u8(0).ub(10).ub(0).ub(0).ub(0).ub(0).ub(c.charset).u8(c.csfrm).ub(10);
    w.ub(0).u8(1).u8(0).two_lengths("C" + std::to_string(i + 1));
    w.two_lengths("").two_lengths("").ub(i + 1).ub(0);
  }
  w.two_lengths("").ub(0).ub(0).ub(0).ub(0).two_lengths("");
  const std::string accented = "A\xC3\x87\xC3\x83O \xE2\x82\xAC";  // "AÇÃO €"
  const std::string cesu_smile = "ok \xED\xA0\xBD\xED\xB8\x80";    // U+1F600 as CESU-8
  const std::string utf8_smile = "ok \xF0\x9F\x98\x80";
  w.u8(ttc::kRowData).clr(accented).clr(accented).clr(cesu_smile);
  w.clr(std::string("\x00\xC7\xD8\x3D\xDE\x00", 6));  // "Ç" and U+1F600 in UTF-16BE
  w.clr(cesu_smile + "\xED\xB8\x80").ub(0).ub(0);     // LONG, with an unpaired half
  w.clr("x");
  write_error(w, kNoMoreRows, 1, "ORA-01403: no data found", fv);
  const std::string bytes = w.take();
  Reader reader(bytes);
  RowSink sink;
  const CallResult result = read_response(reader, ResponseContext{fv, CallKind::kStatement, &sink});
  EXPECT_EQ(result.error_code, kNoMoreRows);
  ASSERT_EQ(sink.rows.size(), 1u);
  const Row& row = sink.rows[0];
  EXPECT_EQ(std::get<std::string>(row[0]), accented);
  EXPECT_EQ(std::get<std::string>(row[1]), accented);
  EXPECT_EQ(std::get<std::string>(row[2]), utf8_smile);
  EXPECT_EQ(std::get<std::string>(row[3]), "\xC3\x87\xF0\x9F\x98\x80");
  EXPECT_EQ(std::get<std::string>(row[4]), utf8_smile + "\xEF\xBF\xBD");
  // A national set this client cannot convert fails the statement by name, the call read.
  EXPECT_NE(sink.refusal.find("Column C6 holds national character data in character set 1"),
            std::string::npos)
      << sink.refusal;
  EXPECT_TRUE(reader.at_end());
}

// A LOB read (LOB_OP READ) is answered with the data, then the locator and the amount read.
TEST(ResponseMessages, ALobReadBringsItsDataWithTheLocatorAndAmount) {
  const std::string locator(40, 'Z');
  Writer w;
  w.u8(ttc::kLobData).clr(std::string(1000, 'd'));
  w.u8(ttc::kParameter).raw(locator).ub(1000);
  w.u8(ttc::kStatus).ub(0).ub(0);
  const std::string bytes = w.take();
  Reader reader(bytes);
  ResponseContext ctx{13, CallKind::kLobOp};
  ctx.lob_locator_size = locator.size();
  const CallResult result = read_response(reader, ctx);
  EXPECT_EQ(result.lob_data, std::string(1000, 'd'));
  EXPECT_TRUE(reader.at_end());
}

// --- the session against crafted answers ------------------------------------------------

// Answers, itself, the request whose text holds `marker` with `first` and every LOB_OP request
// with the next of `lob_answers`; everything else goes to the double. Each answer is the TTC
// bytes of one response, sent in one DATA packet (12.1+ framing).
class CraftedAnswerTransport final : public testing::WrappingTransport {
 public:
  CraftedAnswerTransport(std::unique_ptr<Transport> inner, std::string marker, std::string first,
                         std::vector<std::string> lob_answers)
      : WrappingTransport(std::move(inner)),
        marker_(std::move(marker)),
        first_(std::move(first)),
        lob_answers_(std::move(lob_answers)) {}
  void write(std::string_view bytes) override {
    const bool lob_op = bytes.size() > 11 && bytes[4] == packet_type::kData &&
                        static_cast<std::uint8_t>(bytes[10]) == ttc::kFunction &&
                        static_cast<std::uint8_t>(bytes[11]) == kFnLobOp;
    if (!first_.empty() && bytes.find(marker_) != std::string_view::npos) {
      answer(std::exchange(first_, {}));
    } else if (lob_op) {
      ++lob_reads;
      answer(lob_answers_.at(lob_reads - 1));
    } else {
      inner_->write(bytes);
    }
  }
  std::size_t lob_reads = 0;

 private:
  void answer(const std::string& ttc) {
    const std::size_t n = ttc.size() + 10;
    pending_ += std::string{static_cast<char>(n >> 24),
                            static_cast<char>(n >> 16),
                            static_cast<char>(n >> 8),
                            static_cast<char>(n),
                            static_cast<char>(packet_type::kData),
                            0,
                            0,
                            0,
                            0,
                            0} +
                ttc;
  }
  std::string marker_;
  std::string first_;
  std::vector<std::string> lob_answers_;
};

// Rows that come with a LOB query's first execute carry locators: they are kept and their
// LOB values read through the locators (python-oracledb keeps them too), never dropped in
// favour of a define that would continue the cursor after them. Locators say how a CLOB
// travels: UTF-16 for a variable-width database character set (flag byte 6, 0x80), else UTF-8.
TEST(CraftedAnswers, RowsThatComeWithALobQuerysFirstExecuteAreKept) {
  constexpr std::uint8_t fv = 13;
  OracleDouble server({}, "client.json");
  std::string wide_locator(40, '1');
  wide_locator[6] = static_cast<char>(0x80);
  const std::string narrow_locator(40, '2');
  Writer first;
  first.raw(describe_types({ora_type::kClob, ora_type::kNumber}, fv));
  for (const std::string& locator : {wide_locator, narrow_locator}) {
    // A locator as a row brings it: UB4 length, UB8 size, UB4 chunk size, the locator.
    first.u8(ttc::kRowData).ub(locator.size()).ub(5).ub(8132).clr(locator).clr("\xc1\x02");
  }
  write_error(first, kNoMoreRows, 2, "ORA-01403: no data found", fv, 0);
  const auto lob_answer = [&](const std::string& data, const std::string& locator) {
    Writer w;
    w.u8(ttc::kLobData).clr(data);
    w.u8(ttc::kParameter).raw(locator).ub(5);
    write_error(w, 0, 0, "", fv);
    return w.take();
  };
  const std::vector<std::string> lob_answers = {
      lob_answer(std::string("\x00\x43\x00\xc1\x00\x46\x00\xc9", 8), wide_locator),
      lob_answer("ch\xc3\xa1", narrow_locator)};
  CraftedAnswerTransport* crafted = nullptr;
  SessionOptions options;
  options.transport = [&](const std::string& host, int port, const Timeouts& t) {
    auto transport = std::make_unique<CraftedAnswerTransport>(
        connect_tcp(host, port, t), "/* lob_rows */", first.bytes(), lob_answers);
    crafted = transport.get();
    return transport;
  };
  Session session(ConnectParams{server.easy_connect(), "scott", "tiger"}, options);
  const ResultSet rs = session.query("SELECT texto, n FROM notas /* lob_rows */");
  ASSERT_EQ(rs.row_count(), 2u);
  EXPECT_EQ(crafted->lob_reads, 2u);
  EXPECT_EQ(std::get<std::string>(rs.rows()[0][0]),
            "C\xc3\x81"
            "F\xc3\x89");
  EXPECT_EQ(std::get<std::string>(rs.rows()[1][0]), "ch\xc3\xa1");
  EXPECT_EQ(std::get<double>(rs.rows()[1][1]), 1.0);
  EXPECT_TRUE(session.is_open());
  EXPECT_EQ(session.query("SELECT COUNT(*) FROM t").row_count(), 1u);
}

// A LinkError means the session is broken, wherever it is raised: here the stream is still in
// step when the client finds an answer it cannot go on from (more rows, but no cursor to
// fetch them from).
TEST(CraftedAnswers, ALinkErrorAlwaysLeavesTheSessionBroken) {
  constexpr std::uint8_t fv = 13;
  OracleDouble server({}, "client.json");
  Writer first;
  first.raw(describe(1, fv));
  write_error(first, 0, 0, "", fv, 0);
  SessionOptions options;
  options.transport = [&](const std::string& host, int port, const Timeouts& t) {
    return std::make_unique<CraftedAnswerTransport>(connect_tcp(host, port, t), "/* no_cursor */",
                                                    first.bytes(), std::vector<std::string>{});
  };
  Session session(ConnectParams{server.easy_connect(), "scott", "tiger"}, options);
  try {
    session.query("SELECT a FROM t /* no_cursor */");
    ADD_FAILURE() << "accepted";
  } catch (const LinkError& e) {
    EXPECT_NE(std::string(e.what()).find("more rows announced without a cursor"), std::string::npos)
        << e.what();
  }
  EXPECT_TRUE(session.is_broken());
  EXPECT_FALSE(session.is_open());
  EXPECT_THROW(session.query("SELECT COUNT(*) FROM t"), LinkError);
}

// --- failure injected at every read and write -------------------------------------------

class FailingTransport final : public Transport {
 public:
  FailingTransport(std::unique_ptr<Transport> inner, int* ops, int fail_at)
      : inner_(std::move(inner)), ops_(ops), fail_at_(fail_at) {}
  void write(std::string_view bytes) override {
    step();
    inner_->write(bytes);
  }
  std::size_t read(char* buffer, std::size_t capacity) override {
    step();
    return inner_->read(buffer, capacity);
  }
  void set_read_timeout(std::chrono::milliseconds timeout) override {
    inner_->set_read_timeout(timeout);
  }
  void close() noexcept override { inner_->close(); }

 private:
  void step() {
    if (++*ops_ == fail_at_) {
      inner_->close();
      throw LinkError("injected failure");
    }
  }
  std::unique_ptr<Transport> inner_;
  int* ops_;
  int fail_at_;
};

// Runs a session's whole life; returns the failure's message, or "" when it ran through.
std::string run_script(const OracleDouble& server, int fail_at, int& ops, bool& broken_after) {
  SessionOptions options;
  options.timeouts.read = std::chrono::milliseconds(5000);
  options.transport = [&](const std::string& host, int port, const Timeouts& t) {
    return std::make_unique<FailingTransport>(connect_tcp(host, port, t), &ops, fail_at);
  };
  options.fetch_rows = 50;
  std::unique_ptr<Session> session;
  try {
    session =
        std::make_unique<Session>(ConnectParams{server.easy_connect(), "scott", "tiger"}, options);
    session->query("SELECT COUNT(*) FROM t");
    session->query("SELECT * FROM all_types");
    session->query("select n from big_table");
    session->execute("UPDATE t SET x = :x", std::vector<TextBind>{{"x", "1"}});
    try {
      session->query("SELECT * FROM cancel_me");
    } catch (const ServerError&) {
    }
    session->close();
    return "";
  } catch (const Failure& f) {
    EXPECT_EQ(f.kind(), "EUniError");
    if (session) {
      broken_after = !session->is_open();
      try {
        session->query("SELECT COUNT(*) FROM t");
        broken_after = false;
      } catch (const Failure&) {
      }
    } else {
      broken_after = true;
    }
    return f.what();
  }
}

TEST(FailureInjection, AFailureAtAnyReadOrWriteBreaksTheConnectionCleanly) {
  OracleDouble server({}, "client.json");
  int clean_ops = 0;
  bool unused = false;
  ASSERT_EQ(run_script(server, -1, clean_ops, unused), "");
  ASSERT_GT(clean_ops, 20);
  for (int n = 1; n <= clean_ops + 2; ++n) {
    SCOPED_TRACE("failure at operation " + std::to_string(n));
    int ops = 0;
    bool broken = false;
    const std::string message = run_script(server, n, ops, broken);
    if (message.empty()) {
      // Only a failure after the last operation (or in the logoff, which close() absorbs)
      // lets the script finish.
      EXPECT_GE(n, ops - 3);
      continue;
    }
    EXPECT_TRUE(broken) << message;
    EXPECT_FALSE(message.empty());
  }
}

}  // namespace
}  // namespace merovan::db::oracle
