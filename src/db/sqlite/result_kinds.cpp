#include "result_kinds.hpp"

#include <algorithm>
#include <initializer_list>
#include <string>

#include "column_kind.hpp"
#include "tokenizer.hpp"

namespace merovan::db::sqlite {
namespace {

using Tokens = std::vector<Token>;
using Kind = std::optional<ColumnKind>;

bool is_number(Kind k) {
  return k == ColumnKind::Int32 || k == ColumnKind::Int64 || k == ColumnKind::Double;
}

// The FROM clause a column of one query is looked up in, and the query around it.
struct Scope {
  std::string from_sql;
  const Scope* parent = nullptr;
};

struct Range {
  std::size_t begin;
  std::size_t end;
};

struct Query {
  std::vector<Range> items;
  Range from{0, 0};
};

class Inference {
 public:
  Inference(sqlite3* db, Tokens tokens)
      : db_(db), t_(std::move(tokens)), match_(parenthesis_partners(t_)) {}

  std::vector<Kind> run(int columns) {
    std::vector<Kind> out(static_cast<std::size_t>(columns));
    if (t_.empty() || !t_[0].is_word("SELECT") || !open_parentheses_match()) {
      return out;
    }
    auto query = query_at(0, t_.size());
    Scope scope{render_range(query.from), nullptr};
    // SELECT * FROM ( inner ): the columns are the inner query's.
    while (query.items.size() == 1 && query.items[0].end == query.items[0].begin + 1 &&
           t_[query.items[0].begin].is_symbol("*") && query.from.end > query.from.begin + 2 &&
           t_[query.from.begin + 1].is_symbol("(") && t_[query.from.begin + 2].is_word("SELECT")) {
      const std::size_t open = query.from.begin + 1;
      query = query_at(open + 1, match_[open]);
      scope.from_sql = render_range(query.from);
    }
    if (query.items.size() != out.size()) {
      return out;
    }
    for (std::size_t c = 0; c < out.size(); ++c) {
      out[c] = kind(query.items[c].begin, query.items[c].end, scope);
    }
    return out;
  }

 private:
  bool open_parentheses_match() const {
    for (std::size_t i = 0; i < t_.size(); ++i) {
      if ((t_[i].is_symbol("(") || t_[i].is_symbol(")")) && match_[i] == kNone) {
        return false;
      }
    }
    return true;
  }

  std::size_t skip(std::size_t i) const { return t_[i].is_symbol("(") ? match_[i] + 1 : i + 1; }

  std::string render_range(Range r) const {
    return render(Tokens(t_.begin() + static_cast<std::ptrdiff_t>(r.begin),
                         t_.begin() + static_cast<std::ptrdiff_t>(r.end)));
  }

  // The select items (aliases dropped) and FROM clause of the SELECT at `select`.
  Query query_at(std::size_t select, std::size_t end) const {
    Query q;
    std::size_t i = select + 1;
    if (i < end && is_one_of(t_[i], {"DISTINCT", "ALL", "UNIQUE"})) {
      ++i;
    }
    std::size_t item = i;
    for (; i <= end; i = i < end ? skip(i) : i + 1) {
      const bool stop =
          i == end || t_[i].is_word("FROM") ||
          is_one_of(t_[i], {"WHERE", "UNION", "INTERSECT", "EXCEPT", "ORDER", "GROUP", "LIMIT"});
      if (stop || t_[i].is_symbol(",")) {
        q.items.push_back(without_alias({item, i}));
        item = i + 1;
      }
      if (stop) {
        break;
      }
    }
    if (i < end && t_[i].is_word("FROM")) {
      std::size_t f = i + 1;
      while (f < end && !is_one_of(t_[f], {"WHERE", "GROUP", "ORDER", "HAVING", "UNION",
                                           "INTERSECT", "EXCEPT", "LIMIT", "WINDOW"})) {
        f = skip(f);
      }
      q.from = {i, f};
    }
    return q;
  }

  Range without_alias(Range r) const {
    if (r.end - r.begin < 2) {
      return r;
    }
    const auto& last = t_[r.end - 1];
    const auto& before = t_[r.end - 2];
    if (last.kind != TokenKind::Word && last.kind != TokenKind::QuotedIdentifier) {
      return r;
    }
    if (before.is_word("AS")) {
      return {r.begin, r.end - 2};
    }
    if (before.is_symbol(".") || last.is_word("END") || last.is_word("NULL")) {
      return r;
    }
    return {r.begin, r.end - 1};
  }

  std::vector<Range> arguments(std::size_t open) const {
    std::vector<Range> out;
    const std::size_t close = match_[open];
    std::size_t begin = open + 1;
    for (std::size_t j = begin; j <= close; j = j < close ? skip(j) : j + 1) {
      if (j == close || t_[j].is_symbol(",")) {
        if (j > begin) {
          out.push_back({begin, j});
        }
        begin = j + 1;
      }
    }
    return out;
  }

  Kind first_known(const std::vector<Range>& ranges, const Scope& scope) {
    for (const auto& r : ranges) {
      if (const auto k = kind(r.begin, r.end, scope)) {
        return k;
      }
    }
    return std::nullopt;
  }

  Kind declared_in(std::size_t b, std::size_t e, const Scope* scope) {
    for (; scope != nullptr; scope = scope->parent) {
      const std::string sql =
          "SELECT " + render_range({b, e}) + (scope->from_sql.empty() ? "" : " ") + scope->from_sql;
      sqlite3_stmt* stmt = nullptr;
      const int rc =
          sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr);
      if (rc == SQLITE_OK && stmt != nullptr) {
        const char* type = sqlite3_column_decltype(stmt, 0);
        Kind k = kind_of_declared_type(type == nullptr ? "" : type);
        sqlite3_finalize(stmt);
        return k;
      }
      sqlite3_finalize(stmt);
    }
    return std::nullopt;
  }

  Kind case_kind(std::size_t b, std::size_t e, const Scope& scope) {
    std::vector<Range> results;
    int depth = 0;
    std::size_t start = kNone;
    for (std::size_t j = b; j < e; j = skip(j)) {
      const auto& tok = t_[j];
      const bool boundary = depth == 1 && is_one_of(tok, {"WHEN", "ELSE", "END"});
      if (boundary && start != kNone) {
        results.push_back({start, j});
        start = kNone;
      }
      if (tok.is_word("CASE")) {
        ++depth;
      } else if (tok.is_word("END")) {
        --depth;
      } else if (depth == 1 && (tok.is_word("THEN") || tok.is_word("ELSE"))) {
        start = j + 1;
      }
    }
    return first_known(results, scope);
  }

  Kind call_kind(std::size_t name, const Scope& scope) {
    const std::size_t open = name + 1;
    const auto args = arguments(open);
    const auto& fn = t_[name];
    const auto arg = [&](std::size_t k) -> Kind {
      return k < args.size() ? kind(args[k].begin, args[k].end, scope) : std::nullopt;
    };
    if (fn.is_word("CAST")) {
      const std::size_t close = match_[open];
      for (std::size_t j = open + 1; j < close; j = skip(j)) {
        if (t_[j].is_word("AS")) {
          std::string type;
          for (std::size_t k = j + 1; k < close; ++k) {
            type += t_[k].text;
          }
          return kind_of_declared_type(type);
        }
      }
      return std::nullopt;
    }
    if (is_one_of(fn, {"COALESCE", "NVL", "GREATEST", "LEAST", "MAX", "MIN"})) {
      return first_known(args, scope);
    }
    if (fn.is_word("NVL2")) {
      return first_known(
          {args.size() > 1 ? args[1] : Range{0, 0}, args.size() > 2 ? args[2] : Range{0, 0}},
          scope);
    }
    if (is_one_of(fn, {"MEROVAN_CONCAT", "TO_CHAR",       "SUBSTR",         "UPPER",
                       "LOWER",          "INITCAP",       "TRIM",           "LTRIM",
                       "RTRIM",          "LPAD",          "RPAD",           "REPLACE",
                       "CONCAT",         "REGEXP_SUBSTR", "REGEXP_REPLACE", "CHR",
                       "TRANSLATE",      "USER",          "RAWTOHEX",       "SUBSTRB"})) {
      return ColumnKind::Text;
    }
    if (is_one_of(fn,
                  {"COUNT",     "SUM",        "AVG",  "LENGTH",     "LENGTHB",   "INSTR",
                   "TO_NUMBER", "ABS",        "MOD",  "FLOOR",      "CEIL",      "SIGN",
                   "POWER",     "SQRT",       "EXP",  "LN",         "LOG",       "MONTHS_BETWEEN",
                   "EXTRACT",   "ROW_NUMBER", "RANK", "DENSE_RANK", "REMAINDER", "STDDEV",
                   "VARIANCE"})) {
      return ColumnKind::Double;
    }
    if (is_one_of(fn,
                  {"TO_DATE", "SYSDATE", "ADD_MONTHS", "LAST_DAY", "TO_TIMESTAMP", "NEXT_DAY"})) {
      return ColumnKind::DateTime;
    }
    if (fn.is_word("HEXTORAW")) {
      return ColumnKind::Binary;
    }
    if (is_one_of(fn, {"TRUNC", "ROUND"})) {
      return arg(0) == ColumnKind::DateTime ? ColumnKind::DateTime : ColumnKind::Double;
    }
    if (fn.is_word("MEROVAN_ADD") || fn.is_word("MEROVAN_SUB")) {
      const Kind a = arg(0);
      const Kind b = arg(1);
      if (fn.is_word("MEROVAN_SUB") && a == ColumnKind::DateTime) {
        return b == ColumnKind::DateTime ? ColumnKind::Double : ColumnKind::DateTime;
      }
      if (a == ColumnKind::DateTime || b == ColumnKind::DateTime) {
        return ColumnKind::DateTime;
      }
      return ColumnKind::Double;
    }
    return std::nullopt;
  }

  Kind kind(std::size_t b, std::size_t e, const Scope& scope) {
    if (b >= e) {
      return std::nullopt;
    }
    const auto& first = t_[b];
    if (first.is_symbol("-") || first.is_symbol("+")) {
      return is_number(kind(b + 1, e, scope)) ? Kind{ColumnKind::Double} : std::nullopt;
    }
    for (std::size_t j = b; j < e; j = skip(j)) {
      if (j > b && (t_[j].is_symbol("*") || t_[j].is_symbol("/"))) {
        return ColumnKind::Double;
      }
    }
    if (first.is_symbol("(") && match_[b] == e - 1) {
      if (b + 1 < e && t_[b + 1].is_word("SELECT")) {
        const auto q = query_at(b + 1, e - 1);
        if (q.items.empty()) {
          return std::nullopt;
        }
        const Scope inner{render_range(q.from), &scope};
        return kind(q.items[0].begin, q.items[0].end, inner);
      }
      return kind(b + 1, e - 1, scope);
    }
    if (e == b + 1) {
      switch (first.kind) {
        case TokenKind::Number:
          return ColumnKind::Double;
        case TokenKind::String:
          return ColumnKind::Text;
        case TokenKind::Word:
          if (first.is_word("NULL")) {
            return std::nullopt;
          }
          if (is_one_of(first, {"ROWNUM", "LEVEL"})) {
            return ColumnKind::Double;
          }
          break;
        default:
          break;
      }
    }
    if (first.is_word("CASE") && t_[e - 1].is_word("END")) {
      return case_kind(b, e, scope);
    }
    if (first.kind == TokenKind::Word && b + 1 < e && t_[b + 1].is_symbol("(")) {
      const std::size_t after = match_[b + 1] + 1;
      if (after == e || (after < e && t_[after].is_word("OVER"))) {
        return call_kind(b, scope);
      }
      return std::nullopt;
    }
    for (std::size_t j = b; j < e; ++j) {
      const bool name_slot = (j - b) % 2 == 0;
      const auto& tok = t_[j];
      if (name_slot ? (tok.kind != TokenKind::Word && tok.kind != TokenKind::QuotedIdentifier)
                    : !tok.is_symbol(".")) {
        return std::nullopt;
      }
    }
    return declared_in(b, e, &scope);
  }

  sqlite3* db_;
  Tokens t_;
  std::vector<std::size_t> match_;
};

}  // namespace

std::vector<std::optional<ColumnKind>> expression_kinds(sqlite3* db, std::string_view sql,
                                                        int columns) {
  try {
    return Inference(db, tokenize(sql)).run(columns);
  } catch (...) {
    // Text SQLite took but the Oracle tokenizer does not: the values decide.
    return std::vector<std::optional<ColumnKind>>(static_cast<std::size_t>(columns));
  }
}

}  // namespace merovan::db::sqlite
