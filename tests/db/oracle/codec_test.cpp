// The pieces of the Oracle client that need no server: the TTC codec, value decoding, connect
// strings, O5LOGON derivations and statement scanning.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "db/oracle/codec.hpp"
#include "db/oracle/connect_string.hpp"
#include "db/oracle/errors.hpp"
#include "db/oracle/o5logon.hpp"
#include "db/oracle/statement.hpp"
#include "db/oracle/values.hpp"

namespace merovan::db::oracle {
namespace {

std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (const int b : list) {
    out.push_back(static_cast<char>(b));
  }
  return out;
}

// A reader fed one byte per chunk: every field straddles chunks.
Reader byte_by_byte(const std::string& data) {
  auto pos = std::make_shared<std::size_t>(0);
  return Reader([data, pos](std::string& buffer) {
    if (*pos >= data.size()) {
      return false;
    }
    buffer.push_back(data[(*pos)++]);
    return true;
  });
}

TEST(TtcCodec, VariableLengthIntegersRoundTripInTheirMinimalForm) {
  struct Case {
    std::uint64_t value;
    std::string wire;
  };
  const Case cases[] = {
      {0, bytes({0})},
      {5, bytes({1, 5})},
      {255, bytes({1, 0xFF})},
      {256, bytes({2, 1, 0})},
      {300, bytes({2, 0x01, 0x2C})},
      {65535, bytes({2, 0xFF, 0xFF})},
      {70000, bytes({4, 0x00, 0x01, 0x11, 0x70})},
      {4294967296ULL, bytes({8, 0, 0, 0, 1, 0, 0, 0, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Writer w;
    w.ub(c.value);
    EXPECT_EQ(w.bytes(), c.wire);
    Reader r = byte_by_byte(c.wire);
    EXPECT_EQ(r.ub(8), c.value);
    EXPECT_TRUE(r.at_end());
  }
  // Signed fields carry the sign in the length byte; unsigned ones refuse it.
  EXPECT_EQ(Reader(bytes({0x81, 5})).sb(4), -5);
  EXPECT_THROW(Reader(bytes({0x81, 5})).ub4(), ProtocolError);
  EXPECT_THROW(Reader(bytes({4, 0, 0, 1, 0})).ub2(), ProtocolError);
  EXPECT_THROW(Reader(bytes({2, 1})).ub2(), ProtocolError);
}

TEST(TtcCodec, BytesWithLengthSwitchToTheChunkedFormAbove252Bytes) {
  for (const std::size_t size : {0u, 1u, 252u, 253u, 32767u, 32768u, 70000u}) {
    SCOPED_TRACE(size);
    std::string value(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
      value[i] = static_cast<char>(i * 7);
    }
    Writer w;
    w.clr(value).u8(0xAB);
    const std::string wire = w.bytes();
    EXPECT_EQ(static_cast<std::uint8_t>(wire[0]), size <= 252 ? size : 0xFE);
    Reader r = byte_by_byte(wire);
    const auto back = r.clr();
    if (size == 0) {
      EXPECT_FALSE(back.has_value());
    } else {
      EXPECT_EQ(*back, value);
    }
    EXPECT_EQ(r.u8(), 0xAB);
  }
  // The reader takes chunks of any size and the NULL marker 255.
  EXPECT_EQ(Reader(bytes({0xFE, 1, 2, 'a', 'b', 1, 1, 'c', 0})).clr(), "abc");
  EXPECT_FALSE(Reader(bytes({0xFF})).clr().has_value());
  EXPECT_THROW(Reader(bytes({3, 'a'})).clr(), ProtocolError);
}

TEST(OracleValues, NumbersDecodeExactly) {
  struct Case {
    std::string wire;
    std::string text;
  };
  const Case cases[] = {
      {bytes({0x80}), "0"},
      {bytes({0xC1, 0x02}), "1"},
      {bytes({0x3E, 0x64, 0x66}), "-1"},
      {bytes({0xC1, 0x0D, 0x23}), "12.34"},
      {bytes({0x3F, 0x60, 0x66}), "-0.05"},
      {bytes({0xC0, 0x06}), "0.05"},
      {bytes({0xC2, 0x02}), "100"},
      {bytes({0xC2, 0x0B, 0x15}), "1020"},
      {bytes({0xC5, 0x02}), "100000000"},  // 1E8
      {bytes({0xFF, 0x0B}), "1" + std::string(125, '0')},
      {bytes({0x00, 0x5B, 0x66}), "-1" + std::string(125, '0')},
      {bytes({0x80, 0x02}), "0." + std::string(129, '0') + "1"},
      // 40 significant digits
      {bytes({0xD4, 0x0D, 0x23, 0x39, 0x4F, 0x5B, 0x0D, 0x23, 0x39, 0x4F, 0x5B,
              0x0D, 0x23, 0x39, 0x4F, 0x5B, 0x0D, 0x23, 0x39, 0x4F, 0x5B}),
       "1234567890123456789012345678901234567890"},
      {bytes({0xC9, 0x64, 0x64, 0x64, 0x64, 0x64, 0x64, 0x64, 0x64, 0x64}), "999999999999999999"},
      // Oracle's infinities; a NUMBER cannot hold -1E126, so the single byte 00 is one.
      {bytes({0xFF, 0x65}), "Infinity"},
      {bytes({0x00}), "-Infinity"},
      {bytes({0x00, 0x01, 0x66}), "-Infinity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decode_number(c.wire), c.text);
  }
  EXPECT_THROW(decode_number(""), ProtocolError);
  EXPECT_THROW(decode_number(std::string(22, '\xC1')), ProtocolError);
}

TEST(OracleValues, DatesAndTimestampsIncludingBeforeEpochAndAfter2038) {
  struct Case {
    std::string wire;
    DateTime expected;
  };
  const Case cases[] = {
      {bytes({120, 124, 2, 29, 14, 6, 10}), {2024, 2, 29, 13, 5, 9, 0}},
      {bytes({119, 169, 12, 31, 24, 60, 60}), {1969, 12, 31, 23, 59, 59, 0}},
      {bytes({120, 138, 1, 19, 4, 15, 8, 0x3B, 0x9A, 0xC9, 0xFF}),
       {2038, 1, 19, 3, 14, 7, 999999999}},
      {bytes({100, 101, 1, 1, 1, 1, 1}), {1, 1, 1, 0, 0, 0, 0}},
      {bytes({99, 100, 3, 15, 1, 1, 1}), {-100, 3, 15, 0, 0, 0, 0}},
      // With time zone: UTC 2024-07-01 02:59:58.5 at -03:00 is local 2024-06-30 23:59:58.5.
      {bytes({120, 124, 7, 1, 3, 60, 59, 0x1D, 0xCD, 0x65, 0x00, 20 - 3, 60}),
       {2024, 6, 30, 23, 59, 58, 500000000}},
      // +05:30 across the year's end.
      {bytes({119, 169, 12, 31, 19, 1, 1, 0, 0, 0, 0, 25, 90}), {1969, 12, 31, 23, 30, 0, 0}},
      // Zone bytes 0/0: no offset at all (not -20:-60).
      {bytes({120, 124, 7, 1, 3, 60, 59, 0, 0, 0, 0, 0, 0}), {2024, 7, 1, 2, 59, 58, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.year);
    EXPECT_EQ(decode_datetime(c.wire), c.expected);
  }
  // A named region (high bit of the hour byte): only the server's zone file knows its offset.
  try {
    decode_datetime(bytes({120, 124, 7, 1, 3, 60, 59, 0, 0, 0, 0, 0x80 | 0x1B, 0x20}));
    ADD_FAILURE() << "a region decoded";
  } catch (const UnsupportedValue& e) {
    EXPECT_NE(std::string(e.what()).find("named time zone region"), std::string::npos);
  }
  EXPECT_THROW(decode_datetime(bytes({120, 124, 13, 1, 1, 1, 1})), ProtocolError);
  EXPECT_THROW(decode_datetime(bytes({120, 124, 1})), ProtocolError);
}

TEST(OracleValues, BinaryFloatsAndNationalText) {
  struct Case {
    std::string wire;
    double expected;
  };
  const Case doubles[] = {
      {bytes({0xC0, 0x09, 0x21, 0xFB, 0x54, 0x44, 0x2D, 0x18}), 3.141592653589793},
      {bytes({0x3F, 0xF6, 0xDE, 0x04, 0xAB, 0xBB, 0xD2, 0xE7}), -3.141592653589793},
      {bytes({0x80, 0, 0, 0, 0, 0, 0, 0}), 0.0},
      {bytes({0xFF, 0xF0, 0, 0, 0, 0, 0, 0}), std::numeric_limits<double>::infinity()},
      {bytes({0x00, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
       -std::numeric_limits<double>::infinity()},
  };
  for (const Case& c : doubles) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(decode_binary_double(c.wire), c.expected);
  }
  EXPECT_TRUE(std::isnan(decode_binary_double(bytes({0xFF, 0xF8, 0, 0, 0, 0, 0, 0}))));
  EXPECT_EQ(decode_binary_float(bytes({0xBF, 0xC0, 0, 0})), 1.5);
  EXPECT_EQ(decode_binary_float(bytes({0x40, 0x3F, 0xFF, 0xFF})), -1.5);
  EXPECT_EQ(utf16be_to_utf8(bytes({0x00, 0x41, 0x00, 0xDF, 0x30, 0xCA, 0xD8, 0x3D, 0xDE, 0x00})),
            "Aßナ😀");
  EXPECT_EQ(utf16be_to_utf8(bytes({0xDC, 0x00})), "\xEF\xBF\xBD");
}

TEST(OracleValues, ColumnKindsFollowTheSubstituteErpRule) {
  struct Case {
    std::uint8_t type;
    int precision;
    int scale;
    ColumnKind kind;
  };
  const Case cases[] = {
      {ora_type::kNumber, 9, 0, ColumnKind::Int32},
      {ora_type::kNumber, 1, 0, ColumnKind::Int32},
      {ora_type::kNumber, 10, 0, ColumnKind::Int64},
      {ora_type::kNumber, 18, 0, ColumnKind::Int64},
      {ora_type::kNumber, 19, 0, ColumnKind::Double},
      {ora_type::kNumber, 12, 2, ColumnKind::Double},
      {ora_type::kNumber, 0, -127, ColumnKind::Double},
      {ora_type::kNumber, 126, -127, ColumnKind::Double},
      {ora_type::kBinaryDouble, 0, 0, ColumnKind::Double},
      {ora_type::kVarchar, 0, 0, ColumnKind::Text},
      {ora_type::kChar, 0, 0, ColumnKind::Text},
      {ora_type::kLong, 0, 0, ColumnKind::LongText},
      {ora_type::kClob, 0, 0, ColumnKind::LongText},
      {ora_type::kBlob, 0, 0, ColumnKind::Binary},
      {ora_type::kRaw, 0, 0, ColumnKind::Binary},
      {ora_type::kDate, 0, 0, ColumnKind::DateTime},
      {ora_type::kTimestampTz, 0, 6, ColumnKind::DateTime},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.precision));
    ColumnInfo info;
    info.type = c.type;
    info.precision = static_cast<std::int8_t>(c.precision);
    info.scale = static_cast<std::int8_t>(c.scale);
    EXPECT_EQ(kind_of(info), c.kind);
  }
  ColumnInfo interval{"SPAN", 183, 0, 0, 0, 11, 0, true};
  try {
    kind_of(interval);
    ADD_FAILURE() << "an interval column was accepted";
  } catch (const Failure& f) {
    EXPECT_EQ(std::string(f.what()),
              "Column SPAN has Oracle type 183, which this client does not support");
  }
}

TEST(ConnectStrings, DescriptorsAndEasyConnect) {
  struct Case {
    const char* text;
    std::vector<Address> addresses;
    const char* service;
    const char* sid;
    const char* server;
  };
  const Case cases[] = {
      {"db.loja:1522/ERP", {{"db.loja", 1522}}, "ERP", "", ""},
      {"//db.loja/ERP", {{"db.loja", 1521}}, "ERP", "", ""},
      {"[::1]:1600/ERP", {{"::1", 1600}}, "ERP", "", ""},
      {"(DESCRIPTION=(ADDRESS=(PROTOCOL=TCP)(HOST=10.0.0.5)(PORT=1521))"
       "(CONNECT_DATA=(SERVER=DEDICATED)(SERVICE_NAME=ORCL)))",
       {{"10.0.0.5", 1521}},
       "ORCL",
       "",
       "DEDICATED"},
      {" ( description = (address_list = (address = (protocol = tcp)(host = a)(port = 1))\r\n"
       "   (address=(host=b)(port=2)))(address=(protocol=TCP)(host=c))\r\n"
       " (connect_data=(sid=XE)(server=pooled))) ",
       {{"a", 1}, {"b", 2}, {"c", 1521}},
       "",
       "XE",
       "POOLED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ConnectTarget t = parse_connect_string(c.text);
    EXPECT_EQ(t.addresses, c.addresses);
    EXPECT_EQ(t.service_name, c.service);
    EXPECT_EQ(t.sid, c.sid);
    EXPECT_EQ(t.server, c.server);
  }
  // What is sent keeps every entry (SERVER=POOLED passes through) and adds our CID.
  const ConnectTarget pooled = parse_connect_string(
      "(DESCRIPTION=(ADDRESS=(PROTOCOL=TCP)(HOST=h)(PORT=1))(CONNECT_DATA=(SERVICE_NAME=S)"
      "(SERVER=POOLED)))");
  EXPECT_EQ(connect_descriptor(pooled, "prog", "box", "ana"),
            "(DESCRIPTION=(ADDRESS=(PROTOCOL=TCP)(HOST=h)(PORT=1))(CONNECT_DATA=(SERVICE_NAME=S)"
            "(SERVER=POOLED)(CID=(PROGRAM=prog)(HOST=box)(USER=ana))))");
}

TEST(ConnectStrings, InvalidTextsNameTheProblem) {
  struct Case {
    const char* text;
    const char* message_part;
  };
  const Case cases[] = {
      {"", "empty"},
      {"host:99999/S", "invalid port"},
      {"host", "needs a service name"},
      {"(DESCRIPTION=(ADDRESS=(PROTOCOL=TCP)(HOST=h))", "expected ')'"},
      {"(DESCRIPTION=(CONNECT_DATA=(SERVICE_NAME=S)))", "no ADDRESS"},
      {"(DESCRIPTION=(ADDRESS=(PROTOCOL=TCPS)(HOST=h)(PORT=2484))(CONNECT_DATA=(SERVICE_NAME=S)))",
       "TCPS is not supported"},
      {"(DESCRIPTION=(ADDRESS=(HOST=h)(PORT=1))(CONNECT_DATA=(SERVER=DEDICATED)))",
       "neither SERVICE_NAME nor SID"},
      {"(DESCRIPTION_LIST=(DESCRIPTION=(ADDRESS=(HOST=h))(CONNECT_DATA=(SID=X))))",
       "DESCRIPTION_LIST"},
      {"sqlite:erp.db", "invalid port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      parse_connect_string(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const Failure& f) {
      EXPECT_EQ(f.kind(), "EUniError");
      EXPECT_NE(std::string(f.what()).find(c.message_part), std::string::npos) << f.what();
    }
  }
}

// Known-answer vectors computed independently (Python with the cryptography package) from
// the same inputs: password "tiger", salt 10..1F, CSK salt 40..5F, server key A0.., and the
// deterministic random stream below.
struct LogonVector {
  const char* name;
  std::uint32_t verifier;
  const char* server_session_key;
  const char* session_key;
  const char* password;
  const char* speedy_key;
  const char* combo_key;
  const char* server_response;
};

const LogonVector kLogonVectors[] = {
    {"12c", 0x4815, "CCA81F8E4753CA13871F898E8604F255620D8BF25A2F790ABE5DFC2C46EC95FB",
     "49123B1F8480AC10BA42BC8F040B8F138BD2224D52F44A7E1D63B75CF241D7FC",
     "25B3A79D339AD0158B81D383DE5A874A2B20544E66A5FAEB614FEC058F929C9F",
     "3FC478316C20121C6EA8D77E74F164A785352BB4023C81B182E2CFD87F61B5825C999231179291FEA94714054F"
     "7CD006B9D56592E70FB21BCC33B89ABD5122BF40EFAB16F66767D1D2B5C3E44FB234DE",
     "030977620E03EDA4965A66D89B305EDF8ACA160DAB5ECED5A427008045DE1E7A",
     "00DA7C27F61083D61C44CE71C3E175FD77B972B332D8943213358D1F0ED35A1589E0269DC11C9B87861C06A8964"
     "8C68E"},
    {"11g_32", 0xB152, "BB0D149C8269C669B74CAE01FB7F10A5A92E5D9514D8484831F7C08EE897E384",
     "0744DA5481567001FA64AF8F512B5D429F05D5ED0ACD36A2C4682933EEF64A0B",
     "AC561D00DC3F0E35754727F7179E879B6B042E8274C4929EF2DFAEB9B58ED919", "",
     "B4D1593DC09254A39DBF54D3C43F2CE8E866E06259C7642C",
     "D1B45F615B3F79C966B1A3EC3B458554BBAFE476ED739CBA058C610D343D67A8835BA782C84BACD2BF7E84CA448"
     "E588E"},
    {"11g_48", 0xB152,
     "BB0D149C8269C669B74CAE01FB7F10A5A92E5D9514D8484831F7C08EE897E3849841A3F2DE4E4D46A0D2E3BED67"
     "C3DA4",
     "0744DA5481567001FA64AF8F512B5D429F05D5ED0ACD36A2C4682933EEF64A0BA24D8D7D6A3B28532AE5ECFBC89"
     "1975B",
     "4789E0F15030D23FC27625B3FA32A1BDA4962E128C4F88A8CD2F197226DA9D2C", "",
     "2A75FD27538257757AC4DA03E59B842E7BE080C2CE28EA63",
     "5A1125E26B4D29E5A98CF8719A1281552F3162EAFB9636C4C9F0B51FAE788FD256380D57B028B609411E286FC83"
     "12CC0"},
};

class O5LogonTest : public ::testing::TestWithParam<LogonVector> {};

TEST_P(O5LogonTest, DerivesTheKnownAnswers) {
  const LogonVector& v = GetParam();
  LogonChallenge challenge;
  challenge.verifier_type = v.verifier;
  for (int i = 0x10; i < 0x20; ++i) {
    challenge.salt.push_back(static_cast<char>(i));
  }
  for (int i = 0x40; i < 0x60; ++i) {
    challenge.csk_salt.push_back(static_cast<char>(i));
  }
  challenge.server_session_key = from_hex(v.server_session_key);
  challenge.vgen_count = 4096;
  challenge.sder_count = 3;
  std::size_t counter = 0;
  const RandomBytes random = [&](std::size_t n) {
    std::string out;
    for (std::size_t j = 0; j < n; ++j) {
      out.push_back(static_cast<char>(((counter + j) * 37 + 11) & 0xFF));
    }
    counter += n;
    return out;
  };
  const LogonProof proof = derive_logon(challenge, "tiger", random);
  EXPECT_EQ(proof.session_key, v.session_key);
  EXPECT_EQ(proof.password, v.password);
  EXPECT_EQ(proof.speedy_key, v.speedy_key);
  EXPECT_EQ(to_hex(proof.combo_key), v.combo_key);
  EXPECT_TRUE(server_response_valid(proof.combo_key, v.server_response));
  // A server that does not know the password cannot produce the proof.
  std::string forged = v.server_response;
  forged[40] = forged[40] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(server_response_valid(proof.combo_key, forged));
  EXPECT_FALSE(server_response_valid(proof.combo_key, ""));
}

INSTANTIATE_TEST_SUITE_P(Verifiers, O5LogonTest, ::testing::ValuesIn(kLogonVectors),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(O5Logon, UnsupportedVerifiersAreNamed) {
  struct Case {
    std::uint32_t verifier;
    const char* message_part;
  };
  // The last case: a listener that asks for billions of PBKDF2 iterations is refused at once.
  for (const Case& c : {Case{0x0939, "10G password verifier"}, Case{0x1E81, "type 0x1E81"},
                        Case{kVerifier12c, "4294967295 PBKDF2 iterations"}}) {
    LogonChallenge challenge;
    challenge.verifier_type = c.verifier;
    challenge.vgen_count = 0xFFFFFFFF;
    try {
      derive_logon(challenge, "x", &secure_random);
      ADD_FAILURE() << "accepted";
    } catch (const Failure& f) {
      EXPECT_NE(std::string(f.what()).find(c.message_part), std::string::npos) << f.what();
    }
  }
}

// A combo key of the wrong size is refused by the crypto layer; the client still sees the
// database kind and a failed logon, not the crypto layer's own kind.
TEST(O5Logon, CryptoFailuresReadAsAFailedLogon) {
  try {
    server_response_valid("short", std::string(32, '0'));
    ADD_FAILURE() << "accepted";
  } catch (const Failure& f) {
    EXPECT_EQ(f.kind(), kinds::kDatabase);
    EXPECT_EQ(std::string(f.what()).rfind("Oracle logon failed: ", 0), 0u) << f.what();
  }
}

TEST(Statements, ClassificationAndPlaceholders) {
  struct Case {
    const char* sql;
    StatementKind kind;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"SELECT a FROM t WHERE b = :b AND c = ':notbind' -- :comment\r\n AND d = :B",
       StatementKind::kQuery,
       {"B", "B"}},
      {"  /* lead */ (select 1 from dual)", StatementKind::kQuery, {}},
      {"WITH x AS (SELECT 1 FROM dual) SELECT * FROM x", StatementKind::kQuery, {}},
      {"begin\r\n  x := :v; y := :V; z := :w;\r\nend;", StatementKind::kPlsql, {"V", "W"}},
      {"DECLARE n NUMBER; BEGIN NULL; END;", StatementKind::kPlsql, {}},
      {"INSERT INTO t VALUES (:id, \"COL:x\", :doc_1)", StatementKind::kDml, {"ID", "DOC_1"}},
      {"update t set d = to_date('12:30', 'HH24:MI') where id=:id", StatementKind::kDml, {"ID"}},
      {"create table t (x number)", StatementKind::kDdl, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(classify(c.sql), c.kind);
    EXPECT_EQ(placeholder_names(c.sql, c.kind), c.names);
  }
  // Row locks and RETURNING are seen in the code only, never in literals or comments.
  EXPECT_TRUE(locks_rows("select * from t where a = 1 for\r\n  update nowait"));
  EXPECT_FALSE(locks_rows("select 'for update' from t -- for update"));
  EXPECT_TRUE(returns_into("UPDATE t SET x = 1 RETURNING x INTO :x"));
  EXPECT_FALSE(returns_into("INSERT INTO t (a) VALUES ('RETURNING x INTO y')"));
}

}  // namespace
}  // namespace merovan::db::oracle
