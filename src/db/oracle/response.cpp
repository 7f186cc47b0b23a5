#include "db/oracle/response.hpp"

#include <algorithm>

#include "db/oracle/errors.hpp"

namespace merovan::db::oracle {
namespace {

// ORA-01406, the return code of a LONG value cut to the define's buffer.
constexpr std::uint32_t kValueTruncated = 1406;

// The opcodes of a server-side piggyback (message 23): state the server pushes with any answer.
namespace piggyback {
constexpr std::uint8_t kQueryCacheInvalidation = 1;
constexpr std::uint8_t kOsPid = 2;  // the server process id (shared servers)
constexpr std::uint8_t kTraceEvent = 3;
constexpr std::uint8_t kSessionReturn = 4;  // session id and serial number (pooled sessions)
constexpr std::uint8_t kSync = 5;           // session state: keyword/value pairs
constexpr std::uint8_t kLtxid = 7;          // logical transaction id
constexpr std::uint8_t kReplayContext = 8;  // application continuity
constexpr std::uint8_t kExtendedSync = 9;
constexpr std::uint8_t kSessionSignature = 10;
}  // namespace piggyback

// The direction of one bind in an IO vector.
constexpr char kBindIn = 32;  // 16 is OUT, 48 IN OUT

// The end-of-call summary (message 4). Its batch error arrays start with one byte that, when
// it is kLongClrMarker, announces a UB4 chunk length before each element and an end marker
// after the last. Servers before 12.1 (field version 6) send three empty arrays in another form
// (the same bytes when empty) and no UB4 error number and UB8 row count: the error number is the
// UB2 return code near the start and the row count the "current row" field.
void read_error(Reader& r, const ResponseContext& ctx, CallResult& out) {
  out.call_status = r.ub4();
  r.ub2();  // end-to-end sequence
  const std::uint32_t current_row = r.ub4();
  const std::uint16_t return_code = r.ub2();
  r.ub2();  // array element error
  r.ub2();  // array element error
  out.cursor_id = r.ub2();
  r.sb(2);          // error position
  r.u8();           // SQL type
  r.u8();           // fatal
  r.u8();           // flags
  r.u8();           // user cursor options
  r.u8();           // UPI parameter
  r.u8();           // warning flags
  r.ub4();          // rowid: relative block address
  r.ub2();          // rowid: partition
  r.u8();           // rowid: (unused)
  r.ub4();          // rowid: block
  r.ub2();          // rowid: slot
  r.ub4();          // OS error
  r.u8();           // statement number
  r.u8();           // call number
  r.ub2();          // padding
  r.ub4();          // successful iterations
  r.two_lengths();  // oerrdd: the logical rowid
  if (ctx.field_version < field_version::k12_1) {
    r.two_lengths();  // batch error codes, old form
    r.two_lengths();  // batch error offsets, old form
    r.two_lengths();  // batch error messages, old form
    out.error_code = return_code;
    out.row_count = current_row;
  } else {
    if (const std::uint16_t codes = r.ub2(); codes > 0) {  // batch error codes
      const std::uint8_t first = r.u8();
      for (std::uint16_t i = 0; i < codes; ++i) {
        if (first == kLongClrMarker) {
          r.ub4();  // chunk length
        }
        r.ub2();  // error code
      }
      if (first == kLongClrMarker) {
        r.skip(1);  // end marker
      }
    }
    if (const std::uint32_t offsets = r.ub4(); offsets > 0) {  // batch error row offsets
      if (offsets > 65535) {
        throw ProtocolError("too many batch error offsets");
      }
      const std::uint8_t first = r.u8();
      for (std::uint32_t i = 0; i < offsets; ++i) {
        if (first == kLongClrMarker) {
          r.ub4();  // chunk length
        }
        r.ub4();  // row offset
      }
      if (first == kLongClrMarker) {
        r.skip(1);  // end marker
      }
    }
    if (const std::uint16_t messages = r.ub2(); messages > 0) {  // batch error messages
      r.skip(1);                                                 // packed size
      for (std::uint16_t i = 0; i < messages; ++i) {
        r.ub2();  // chunk length
        r.skip_clr(kMaxTextBytes);
        r.skip(2);  // end marker
      }
    }
    out.error_code = r.ub4();  // error number, extended
    out.row_count = r.ub8();   // row count, extended
  }
  if (ctx.field_version >= field_version::k20_1) {
    r.ub4();  // SQL type
    r.ub4();  // server checksum
  }
  if (out.error_code != 0) {
    std::string text = r.clr(kMaxTextBytes).value_or("");
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
      text.pop_back();
    }
    out.error_message = std::move(text);
  }
}

// The server is not authenticated yet: what it may make us keep is bounded in number and size.
void read_logon_parameters(Reader& r, CallResult& out) {
  const std::uint16_t count = r.ub2();
  if (count > kMaxLogonParameters) {
    throw ProtocolError(std::to_string(count) + " logon parameters, more than the " +
                        std::to_string(kMaxLogonParameters) + " this client takes");
  }
  std::size_t total = 0;
  for (const auto& [key, value] : out.parameters) {
    total += key.size() + value.size();
  }
  for (std::uint16_t i = 0; i < count; ++i) {
    std::string key = r.two_lengths();
    std::string value = r.two_lengths();
    total += key.size() + value.size();
    if (total > kMaxLogonParameterBytes) {
      throw ProtocolError("logon parameters of more than " +
                          std::to_string(kMaxLogonParameterBytes / 1024) + " KB");
    }
    while (!key.empty() && key.back() == '\0') {
      key.pop_back();
    }
    while (!value.empty() && value.back() == '\0') {
      value.pop_back();
    }
    const std::uint32_t flags = r.ub4();
    if (key == "AUTH_VFR_DATA") {
      out.verifier_type = flags;
    }
    out.parameters[std::move(key)] = std::move(value);
  }
}

void skip_keyword_pairs(Reader& r, std::uint16_t count) {
  for (std::uint16_t i = 0; i < count; ++i) {
    if (r.ub2() > 0) {
      r.skip_clr(kMaxTextBytes);  // text value
    }
    if (r.ub2() > 0) {
      r.skip_clr(kMaxTextBytes);  // binary value
    }
    r.ub2();  // keyword number
  }
}

void read_return_parameters(Reader& r) {
  const std::uint16_t n4 = r.ub2();  // al8o4l: output values of the call
  for (std::uint16_t i = 0; i < n4; ++i) {
    r.ub4();
  }
  if (const std::uint16_t n = r.ub2(); n > 0) {
    r.skip(n);  // al8txl: transaction context
  }
  skip_keyword_pairs(r, r.ub2());
  if (const std::uint16_t n = r.ub2(); n > 0) {
    r.skip(n);  // registration
  }
}

void read_warning(Reader& r) {
  const std::uint16_t code = r.ub2();
  const std::uint16_t length = r.ub2();
  r.ub2();  // flags
  if (code != 0 && length > 0) {
    r.skip_clr(kMaxTextBytes);
  }
}

// Every opcode but the first three starts with the number and the length of its data types.
void skip_data_types_header(Reader& r) {
  r.ub2();  // number of data types
  r.u8();   // length of the data types
}

void read_server_piggyback(Reader& r) {
  const std::uint8_t opcode = r.u8();
  switch (opcode) {
    case piggyback::kQueryCacheInvalidation:
    case piggyback::kTraceEvent:
      return;
    case piggyback::kOsPid:
      r.ub2();  // length
      r.skip_clr(kMaxTextBytes);
      return;
    case piggyback::kSessionReturn: {
      skip_data_types_header(r);
      if (const std::uint16_t n = r.ub2(); n > 0) {  // key/value pairs
        r.u8();
        for (std::uint16_t i = 0; i < n; ++i) {
          if (r.ub2() > 0) {
            r.skip_clr(kMaxTextBytes);  // key
          }
          if (r.ub2() > 0) {
            r.skip_clr(kMaxTextBytes);  // value
          }
          r.ub2();  // flags
        }
      }
      r.ub4();  // session flags
      r.ub4();  // session id
      r.ub2();  // serial number
      return;
    }
    case piggyback::kSync: {
      skip_data_types_header(r);
      const std::uint16_t n = r.ub2();  // keyword/value pairs
      r.u8();                           // length
      skip_keyword_pairs(r, n);
      r.ub4();  // overall flags
      return;
    }
    case piggyback::kLtxid:
      r.two_lengths();
      return;
    case piggyback::kReplayContext:
      skip_data_types_header(r);
      r.ub4();          // flags
      r.ub4();          // error code
      r.u8();           // queue
      r.two_lengths();  // replay context
      return;
    case piggyback::kExtendedSync:
      skip_data_types_header(r);
      return;
    case piggyback::kSessionSignature:
      skip_data_types_header(r);
      r.ub8();  // signature flags
      r.ub8();  // client signature
      r.ub8();  // server signature
      return;
    default:
      throw ProtocolError("server piggyback opcode " + std::to_string(opcode));
  }
}

ColumnInfo read_column(Reader& r, std::uint8_t fv) {
  ColumnInfo c;
  c.type = r.u8();
  r.u8();  // flags
  c.precision = static_cast<std::int8_t>(r.u8());
  c.scale = static_cast<std::int8_t>(r.u8());
  c.buffer_size = r.ub4();
  r.ub4();          // max array elements
  r.ub8();          // cont flags
  r.two_lengths();  // type OID
  r.ub2();          // version
  c.charset = r.ub2();
  c.csfrm = r.u8();
  c.max_chars = r.ub4();
  if (fv >= field_version::k12_2) {
    r.ub4();  // oaccolid
  }
  c.nullable = r.u8() != 0;
  r.u8();  // v7 name length
  c.name = r.two_lengths();
  r.two_lengths();  // schema
  r.two_lengths();  // type name
  r.ub2();          // position
  r.ub4();          // UDS flags
  if (fv >= field_version::k23_1) {
    r.two_lengths();  // domain schema
    r.two_lengths();  // domain name
  }
  if (fv >= field_version::k23_1_ext3) {
    if (r.ub4() > 0) {  // annotations
      r.u8();
      const std::uint32_t n = r.ub4();
      r.u8();
      for (std::uint32_t i = 0; i < n; ++i) {
        r.two_lengths();  // key
        r.two_lengths();  // value
        r.ub4();          // flags
      }
      r.ub4();  // flags
    }
  }
  if (fv >= field_version::k23_4) {
    r.ub4();  // vector dimensions
    r.u8();   // vector format
    r.u8();   // vector flags
  }
  return c;
}

void read_describe_body(Reader& r, std::uint8_t fv, RowSink& sink) {
  r.ub4();  // max row size
  const std::uint32_t count = r.ub4();
  if (count > 1000) {
    throw ProtocolError("a description of " + std::to_string(count) + " columns");
  }
  if (count > 0) {
    r.u8();
  }
  sink.columns.clear();
  sink.wire_types.clear();
  for (std::uint32_t i = 0; i < count; ++i) {
    sink.columns.push_back(read_column(r, fv));
    sink.wire_types.push_back(sink.columns.back().type);
  }
  r.two_lengths();  // current date
  r.ub4();          // dcbflag
  r.ub4();          // dcbmdbz
  r.ub4();          // dcbmnpr
  r.ub4();          // dcbmxpr
  r.two_lengths();  // dcbqcky: query cache key
  sink.described = true;
  sink.repeated.clear();
}

void read_describe(Reader& r, const ResponseContext& ctx) {
  if (ctx.sink == nullptr) {
    throw ProtocolError("a column description outside a query");
  }
  // Rows already taken have the old width: a new description cannot apply to them.
  if (!ctx.sink->rows.empty()) {
    throw ProtocolError("a column description after rows");
  }
  r.skip_clr(kMaxTextBytes);
  read_describe_body(r, ctx.field_version, *ctx.sink);
}

void read_bits(Reader& r, RowSink& sink, std::size_t bytes) {
  const std::string bits = r.raw(bytes);
  sink.repeated.assign(sink.columns.size(), false);
  for (std::size_t i = 0; i < sink.columns.size(); ++i) {
    const std::size_t byte = i / 8;
    if (byte < bits.size()) {
      sink.repeated[i] = (static_cast<std::uint8_t>(bits[byte]) & (1u << (i % 8))) == 0;
    }
  }
}

void read_row_header(Reader& r, const ResponseContext& ctx) {
  r.u8();                                                // flags
  r.ub2();                                               // requests
  r.ub4();                                               // iteration
  r.ub4();                                               // iterations
  r.ub2();                                               // buffer length
  if (const std::uint32_t bytes = r.ub4(); bytes > 0) {  // bit vector
    r.u8();                                              // repeated length
    const std::size_t columns = ctx.sink == nullptr ? 0 : ctx.sink->columns.size();
    if (bytes > (columns + 7) / 8 + 1) {
      throw ProtocolError("a row header with a bit vector of " + std::to_string(bytes) +
                          " bytes for " + std::to_string(columns) + " columns");
    }
    if (ctx.sink == nullptr) {
      r.skip(bytes);
    } else {
      read_bits(r, *ctx.sink, bytes);
    }
  }
  r.two_lengths();  // rxhrid
}

void read_bit_vector(Reader& r, const ResponseContext& ctx) {
  if (ctx.sink == nullptr || !ctx.sink->described) {
    throw ProtocolError("a bit vector outside a query");
  }
  r.ub2();  // columns sent
  read_bits(r, *ctx.sink, (ctx.sink->columns.size() + 7) / 8);
}

// Values that are not one length-prefixed byte string are skipped by their own layout, so
// that the statement can be refused with the stream, and the session, still in step.
void skip_lob(Reader& r, bool with_size) {
  if (r.ub4() > 0) {
    if (with_size) {
      r.ub8();  // size
      r.ub4();  // chunk size
    }
    r.skip_clr();  // locator
  }
}

Value read_field(Reader& r, std::size_t index, std::uint8_t wire_type, const ResponseContext& ctx) {
  const ColumnInfo& column = ctx.sink->columns[index];
  RowSink& sink = *ctx.sink;
  const bool long_format = is_long_format(wire_type);
  if (column.buffer_size == 0 && !long_format && wire_type != ora_type::kUrowid) {
    return {};  // NULL by description: nothing on the wire
  }
  switch (wire_type) {
    case ora_type::kRowid: {
      const std::uint8_t length = r.u8();
      if (length == 0 || length == kNullClrMarker) {
        return {};
      }
      const std::uint32_t rba = r.ub4();
      const std::uint16_t partition = r.ub2();
      r.u8();  // (unused)
      const std::uint32_t block = r.ub4();
      const std::uint16_t slot = r.ub2();
      return rowid_text(rba, partition, block, slot);
    }
    case ora_type::kClob:
    case ora_type::kBlob:
      // A locator (rows sent before our define): its value is read once the call has ended.
      if (r.ub4() > 0) {
        r.ub8();  // size
        r.ub4();  // chunk size
        if (auto locator = r.clr(kMaxTextBytes)) {
          sink.pending_lobs.push_back(PendingLob{sink.rows.size(), index, std::move(*locator)});
        }
      }
      return {};
    case ora_type::kBfile:
      skip_lob(r, false);
      return {};
    case ora_type::kJson:
    case ora_type::kVector:
      if (r.ub4() > 0) {
        r.ub8();       // size
        r.ub4();       // chunk size
        r.skip_clr();  // data
        r.skip_clr();  // locator
      }
      return {};
    case ora_type::kObject: {  // object types, XMLTYPE included
      r.two_lengths();         // type OID
      r.two_lengths();         // OID
      r.two_lengths();         // snapshot
      r.ub2();                 // version
      const std::uint32_t length = r.ub4();
      r.ub2();  // flags
      if (length > 0) {
        r.skip_clr();
      }
      return {};
    }
    case ora_type::kUrowid:
      if (r.clr(kMaxTextBytes)) {
        r.skip_clr(kMaxTextBytes);
      }
      return {};
    case ora_type::kCursor: {
      r.u8();  // length
      RowSink nested;
      read_describe_body(r, ctx.field_version, nested);
      if (const std::uint16_t id = r.ub2(); id != 0) {
        sink.nested_cursors.push_back(id);
      }
      return {};
    }
    default:
      break;
  }
  std::optional<std::string> bytes = r.clr();
  if (long_format) {
    r.sb(4);  // null indicator
    const std::uint32_t return_code = r.ub4();
    if (return_code == kValueTruncated && sink.refusal.empty()) {
      sink.refusal = "Column " + column.name + " holds a value longer than " +
                     std::to_string(kMaxValueBytes / (std::size_t{1024} * 1024)) +
                     " MB, more than this client takes";
    }
  }
  if (!bytes) {
    return {};
  }
  try {
    return to_value(column, std::move(*bytes), sink.national_charset);
  } catch (const UnsupportedValue& e) {
    if (sink.refusal.empty()) {
      sink.refusal = "Column " + column.name + " holds " + e.what();
    }
    return {};
  }
}

void read_row(Reader& r, const ResponseContext& ctx) {
  if (ctx.sink != nullptr && !ctx.sink->described && ctx.sink->out_binds > 0) {
    // The values of binds the server took as OUT or IN OUT: text, as we bound them, each
    // followed by its actual length (non-zero when cut to our buffer); unused.
    for (std::uint32_t i = 0; i < ctx.sink->out_binds; ++i) {
      r.skip_clr();
      r.sb(4);
    }
    return;
  }
  if (ctx.sink == nullptr || !ctx.sink->described) {
    throw ProtocolError("row data outside a query");
  }
  RowSink& sink = *ctx.sink;
  Row row;
  row.reserve(sink.columns.size());
  for (std::size_t i = 0; i < sink.columns.size(); ++i) {
    if (i < sink.repeated.size() && sink.repeated[i]) {
      if (sink.rows.empty() || sink.rows.back().size() <= i) {
        throw ProtocolError("a repeated value with no value before it");
      }
      row.push_back(sink.rows.back()[i]);
    } else {
      row.push_back(read_field(r, i, sink.wire_types[i], ctx));
    }
  }
  sink.rows.push_back(std::move(row));
  sink.repeated.clear();
}

// The server's word on each bind's direction, after a PL/SQL execute.
void read_io_vector(Reader& r, const ResponseContext& ctx) {
  r.u8();                              // flags
  const std::uint16_t low = r.ub2();   // requests: the bind count's low part
  const std::uint32_t high = r.ub4();  // iterations: its high part, in 256s
  r.ub4();                             // iterations this time
  r.ub2();                             // UAC buffer length
  if (const std::uint16_t n = r.ub2(); n > 0) {
    r.skip(n);  // bit vector for fast fetch
  }
  if (const std::uint16_t n = r.ub2(); n > 0) {
    r.skip(n);  // rowid
  }
  const std::uint64_t binds = std::uint64_t{high} * 256 + low;
  if (binds > 65535) {
    throw ProtocolError("an IO vector for " + std::to_string(binds) + " binds");
  }
  // One direction per bind.
  const std::string directions = r.raw(static_cast<std::size_t>(binds));
  if (ctx.sink != nullptr) {
    ctx.sink->out_binds = static_cast<std::uint32_t>(
        std::count_if(directions.begin(), directions.end(), [](char d) { return d != kBindIn; }));
  }
}

// Never asked for (the execute does not set the flag); should one come all the same, the
// statement fails naming it and the cursors it opened are closed.
void read_implicit_results(Reader& r, const ResponseContext& ctx) {
  if (ctx.sink == nullptr) {
    throw ProtocolError("an implicit result set outside a statement");
  }
  const std::uint32_t count = r.ub4();
  if (count > 1000) {
    throw ProtocolError(std::to_string(count) + " implicit result sets");
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    r.skip(r.u8());
    RowSink nested;
    read_describe_body(r, ctx.field_version, nested);
    if (const std::uint16_t id = r.ub2(); id != 0) {
      ctx.sink->nested_cursors.push_back(id);
    }
  }
  if (ctx.sink->refusal.empty()) {
    ctx.sink->refusal =
        "The statement returned implicit result sets (DBMS_SQL.RETURN_RESULT), which this "
        "client does not read";
  }
}

}  // namespace

std::string rowid_text(std::uint32_t rba, std::uint16_t partition, std::uint32_t block,
                       std::uint16_t slot) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  const auto put = [&](std::uint64_t value, int chars) {
    for (int i = chars - 1; i >= 0; --i) {
      out.push_back(kAlphabet[(value >> (6 * i)) & 0x3F]);
    }
  };
  put(rba, 6);
  put(partition, 3);
  put(block, 6);
  put(slot, 3);
  return out;
}

CallResult read_response(Reader& r, const ResponseContext& ctx) {
  CallResult result;
  std::uint64_t rows = 0;
  for (;;) {
    const std::uint8_t type = r.u8();
    switch (type) {
      case ttc::kError:
        read_error(r, ctx, result);
        return result;
      case ttc::kStatus:
        result.call_status = r.ub4();
        r.ub2();  // end-to-end sequence
        return result;
      case ttc::kEndOfResponse:
        return result;
      case ttc::kImplicitResultSet:
        read_implicit_results(r, ctx);
        break;
      case ttc::kLobData:
        if (ctx.kind != CallKind::kLobOp) {
          throw ProtocolError("LOB data outside a LOB operation");
        }
        result.lob_data = r.clr().value_or("");
        break;
      case ttc::kParameter:
        if (ctx.kind == CallKind::kLogon) {
          read_logon_parameters(r, result);
        } else if (ctx.kind == CallKind::kLobOp) {
          r.skip(ctx.lob_locator_size);  // the locator, as the operation left it
          r.sb(8);                       // the amount read
        } else {
          read_return_parameters(r);
        }
        break;
      case ttc::kWarning:
        read_warning(r);
        break;
      case ttc::kServerPiggyback:
        read_server_piggyback(r);
        break;
      case ttc::kToken:
        r.ub8();
        break;
      case ttc::kDescribeInfo:
        read_describe(r, ctx);
        break;
      case ttc::kRowHeader:
        read_row_header(r, ctx);
        break;
      case ttc::kBitVector:
        read_bit_vector(r, ctx);
        break;
      case ttc::kRowData:
        // More rows than the call asked for would grow without bound.
        if (++rows > ctx.max_rows) {
          throw ProtocolError("more rows than the " + std::to_string(ctx.max_rows) + " asked for");
        }
        read_row(r, ctx);
        break;
      case ttc::kIoVector:
        read_io_vector(r, ctx);
        break;
      default:
        throw ProtocolError("unexpected message type " + std::to_string(type));
    }
  }
}

}  // namespace merovan::db::oracle
