#include "result_kinds.hpp"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <string>

#include "base/text.hpp"
#include "column_kind.hpp"
#include "tokenizer.hpp"

namespace merovan::db::sqlite {
namespace {

using Tokens = std::vector<Token>;
using Kind = std::optional<ColumnKind>;

bool is_number(Kind k) {
  return k == ColumnKind::Int32 || k == ColumnKind::Int64 || k == ColumnKind::Double;
}

struct Range {
  std::size_t begin;
  std::size_t end;
};

// The tables of one query's FROM clause (the tokens after FROM) that its columns are looked up
// in, and the query around it.
struct Scope {
  Range tables{0, 0};
  const Scope* parent = nullptr;
};

// Range of the tokens after FROM in a FROM clause range (empty when there is none).
Range tables_of(Range from) {
  return from.end > from.begin ? Range{from.begin + 1, from.end} : Range{0, 0};
}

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
    Scope scope{tables_of(query.from), nullptr};
    // SELECT * FROM ( inner ): the columns are the inner query's.
    while (query.items.size() == 1 && query.items[0].end == query.items[0].begin + 1 &&
           t_[query.items[0].begin].is_symbol("*") && query.from.end > query.from.begin + 2 &&
           t_[query.from.begin + 1].is_symbol("(") && t_[query.from.begin + 2].is_word("SELECT")) {
      const std::size_t open = query.from.begin + 1;
      query = query_at(open + 1, match_[open]);
      scope.tables = tables_of(query.from);
    }
    if (query.items.size() != out.size()) {
      return out;
    }
    for (std::size_t c = 0; c < out.size(); ++c) {
      out[c] = kind(query.items[c].begin, query.items[c].end, scope);
    }
    return out;
  }

  // The statement with each comparison of a number with text made a comparison of numbers,
  // as Oracle converts the text side; nullopt when nothing changes.
  std::optional<std::string> convert_comparisons() {
    const std::size_t n = t_.size();
    if (n == 0 || !open_parentheses_match()) {
      return std::nullopt;
    }
    closes_.assign(n + 1, 0);
    opens_.assign(n + 1, {});
    replaced_.assign(n, std::nullopt);
    Scope top;
    std::size_t set_begin = kNone;
    std::size_t set_end = kNone;
    // UPDATE t SET a = ... WHERE ...: the assignments are no comparisons.
    if (t_[0].is_word("UPDATE")) {
      std::size_t set = 1;
      while (set < n && !t_[set].is_word("SET")) {
        set = skip(set);
      }
      top.tables = {1, set};
      set_begin = set;
      set_end = set;
      while (set_end < n && !t_[set_end].is_word("WHERE")) {
        set_end = skip(set_end);
      }
    } else if (t_[0].is_word("DELETE")) {
      std::size_t from = t_.size() > 1 && t_[1].is_word("FROM") ? 2 : 1;
      std::size_t where = from;
      while (where < n && !t_[where].is_word("WHERE")) {
        where = skip(where);
      }
      top.tables = {from, where};
    }
    walk(0, n, top, set_begin, set_end);
    if (!changed_) {
      return std::nullopt;
    }
    Tokens out;
    out.reserve(n + 16);
    for (std::size_t i = 0; i <= n; ++i) {
      out.insert(out.end(), closes_[i], symbol(")"));
      out.insert(out.end(), opens_[i].begin(), opens_[i].end());
      if (i < n) {
        if (replaced_[i]) {
          out.insert(out.end(), replaced_[i]->begin(), replaced_[i]->end());
        } else {
          out.push_back(t_[i]);
        }
      }
    }
    return render(out);
  }

 private:
  // Walks [b, e) at one level: a SELECT there makes its FROM the scope of what follows; a
  // parenthesis is walked on its own, a subquery with a scope of its own.
  void walk(std::size_t b, std::size_t e, Scope scope, std::size_t skip_begin,
            std::size_t skip_end) {
    for (std::size_t j = b; j < e;) {
      const auto& tok = t_[j];
      if (tok.is_word("SELECT")) {
        scope.tables = tables_of(query_at(j, e).from);
      } else if (tok.is_symbol("(")) {
        const std::size_t close = match_[j];
        if (j + 1 < close && t_[j + 1].is_word("SELECT")) {
          walk(j + 1, close, Scope{{0, 0}, &scope}, kNone, kNone);
        } else {
          walk(j + 1, close, scope, kNone, kNone);
        }
        j = close + 1;
        continue;
      } else if (is_one_of_symbols(tok, {"=", "<>", "!=", "<", ">", "<=", ">="}) &&
                 !(j >= skip_begin && j < skip_end)) {
        comparison(j, b, e, scope);
      } else if (tok.is_word("BETWEEN") ||
                 (tok.is_word("IN") && j + 1 < e && t_[j + 1].is_symbol("(") &&
                  !t_[j + 2].is_word("SELECT"))) {
        set_comparison(j, b, e, scope);
      }
      ++j;
    }
  }

  static bool is_one_of_symbols(const Token& t, std::initializer_list<std::string_view> symbols) {
    return t.kind == TokenKind::Symbol &&
           std::find(symbols.begin(), symbols.end(), t.text) != symbols.end();
  }

  // One past the operand that starts at i (before e), or kNone: signs, then primaries joined
  // by * and /.
  std::size_t operand_end(std::size_t i, std::size_t e) const {
    for (;;) {
      while (i < e && (t_[i].is_symbol("-") || t_[i].is_symbol("+"))) {
        ++i;
      }
      if (i >= e) {
        return kNone;
      }
      const auto& tok = t_[i];
      if (tok.is_symbol("(")) {
        i = match_[i] + 1;
      } else if (tok.kind == TokenKind::Number || tok.kind == TokenKind::String ||
                 tok.kind == TokenKind::Bind) {
        ++i;
      } else if (tok.is_word("CASE")) {
        int depth = 0;
        std::size_t j = i;
        for (; j < e; j = skip(j)) {
          if (t_[j].is_word("CASE")) {
            ++depth;
          } else if (t_[j].is_word("END") && --depth == 0) {
            break;
          }
        }
        if (j >= e) {
          return kNone;
        }
        i = j + 1;
      } else if (tok.kind == TokenKind::QuotedIdentifier ||
                 (tok.kind == TokenKind::Word && !is_expression_keyword(tok))) {
        ++i;
        while (
            i + 1 < e && t_[i].is_symbol(".") &&
            (t_[i + 1].kind == TokenKind::Word || t_[i + 1].kind == TokenKind::QuotedIdentifier)) {
          i += 2;
        }
        if (i < e && t_[i].is_symbol("(") && tok.kind == TokenKind::Word) {
          i = match_[i] + 1;
        }
      } else {
        return kNone;
      }
      if (i < e && (t_[i].is_symbol("*") || t_[i].is_symbol("/"))) {
        ++i;
        continue;
      }
      return i;
    }
  }

  // Where the operand that ends just before `op` starts (not before b), or kNone.
  std::size_t operand_begin(std::size_t op, std::size_t b) const {
    std::size_t k = op;
    while (k > b) {
      const auto& p = t_[k - 1];
      if (p.is_symbol(")")) {
        if (match_[k - 1] < b) {
          break;
        }
        k = match_[k - 1];
      } else if (p.kind == TokenKind::Number || p.kind == TokenKind::String ||
                 p.kind == TokenKind::Bind || p.kind == TokenKind::QuotedIdentifier ||
                 (p.kind == TokenKind::Word && !is_expression_keyword(p)) ||
                 is_one_of_symbols(p, {".", "*", "/", "-", "+"})) {
        --k;
      } else {
        break;
      }
    }
    // Only what reads forward as one operand ending at `op`.
    return k < op && operand_end(k, op) == op ? k : kNone;
  }

  static bool is_text(Kind k) { return k == ColumnKind::Text || k == ColumnKind::LongText; }

  bool is_single_string(Range r) const {
    return r.end == r.begin + 1 && t_[r.begin].kind == TokenKind::String;
  }

  void comparison(std::size_t op, std::size_t b, std::size_t e, const Scope& scope) {
    const std::size_t left = operand_begin(op, b);
    const std::size_t right = operand_end(op + 1, e);
    if (left == kNone || right == kNone) {
      return;
    }
    compare({left, op}, {op + 1, right}, scope);
  }

  // a op c: the text side of a number compared with text becomes a number.
  void compare(Range a, Range c, const Scope& scope) {
    // The cheap side first: a literal or a bind tells at once whether a lookup is needed.
    const bool a_cheap = a.end == a.begin + 1 && t_[a.begin].kind != TokenKind::Word &&
                         t_[a.begin].kind != TokenKind::QuotedIdentifier;
    const Range first = a_cheap ? a : c;
    const Range second = a_cheap ? c : a;
    const Kind k1 = kind(first.begin, first.end, scope);
    if (!is_number(k1) && !is_text(k1)) {
      return;
    }
    const Kind k2 = kind(second.begin, second.end, scope);
    if (is_number(k1) && is_text(k2)) {
      make_number(second, first);
    } else if (is_text(k1) && is_number(k2)) {
      make_number(first, second);
    }
  }

  // x [NOT] IN (a, b, ...) and x [NOT] BETWEEN a AND b: x meets each of them.
  void set_comparison(std::size_t op, std::size_t b, std::size_t e, const Scope& scope) {
    const std::size_t subject_end = op > b && t_[op - 1].is_word("NOT") ? op - 1 : op;
    const std::size_t left = operand_begin(subject_end, b);
    if (left == kNone) {
      return;
    }
    std::vector<Range> others;
    if (t_[op].is_word("IN")) {
      for (const auto& r : arguments(op + 1)) {
        if (operand_end(r.begin, r.end) != r.end) {
          return;  // a row value or an expression this reading does not know
        }
        others.push_back(r);
      }
    } else {
      const std::size_t low = operand_end(op + 1, e);
      if (low == kNone || low >= e || !t_[low].is_word("AND")) {
        return;
      }
      const std::size_t high = operand_end(low + 1, e);
      if (high == kNone) {
        return;
      }
      others = {{op + 1, low}, {low + 1, high}};
    }
    const Range subject{left, subject_end};
    const Kind ks = kind(subject.begin, subject.end, scope);
    if (is_number(ks)) {
      for (const auto& r : others) {
        if (is_text(kind(r.begin, r.end, scope))) {
          make_number(r, subject);
        }
      }
      return;
    }
    if (!is_text(ks)) {
      return;
    }
    std::vector<Kind> kinds;
    bool any_number = false;
    for (const auto& r : others) {
      kinds.push_back(kind(r.begin, r.end, scope));
      any_number = any_number || is_number(kinds.back());
    }
    if (!any_number) {
      return;
    }
    // Once x is a number, every text it meets becomes one too.
    make_number(subject, others.front());
    for (std::size_t k = 0; k < others.size(); ++k) {
      if (is_text(kinds[k])) {
        make_number(others[k], subject);
      }
    }
  }

  // The text side `text` of a comparison with `number` read as a number: a literal once here,
  // anything else row by row through MEROVAN_NUMBER.
  void make_number(Range text, Range number) {
    changed_ = true;
    if (!is_single_string(text)) {
      for (const auto& [b, e] : wrapped_) {
        if (b == text.begin && e == text.end) {
          return;
        }
      }
      wrapped_.push_back({text.begin, text.end});
      opens_[text.begin].push_back(word("MEROVAN_NUMBER"));
      opens_[text.begin].push_back(symbol("("));
      ++closes_[text.end];
      return;
    }
    const auto& literal = t_[text.begin];
    if (const auto number_text = oracle_number_text(literal.text)) {
      replaced_[text.begin] = Tokens{Token{TokenKind::Number, *number_text, literal.offset}};
      return;
    }
    // Not a number: Oracle fails when the comparison is made, that is for the first row that
    // reaches it; MEROVAN_NOT_NUMBER takes the other side so that it runs per row, never ahead
    // of the scan.
    Tokens failing{word("MEROVAN_NOT_NUMBER"), symbol("("), literal, symbol(","), symbol("(")};
    failing.insert(failing.end(), t_.begin() + static_cast<std::ptrdiff_t>(number.begin),
                   t_.begin() + static_cast<std::ptrdiff_t>(number.end));
    failing.push_back(symbol(")"));
    failing.push_back(symbol(")"));
    replaced_[text.begin] = std::move(failing);
  }

  // Text Oracle takes as a number (blanks around it, a sign, digits with one point, an
  // exponent) written as a SQL number; nullopt for any other text.
  static std::optional<std::string> oracle_number_text(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
      return std::nullopt;
    }
    s = s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
    std::string out;
    std::size_t i = 0;
    if (s[i] == '-' || s[i] == '+') {
      if (s[i] == '-') {
        out += '-';
      }
      ++i;
    }
    const auto digits = [&] {
      std::string d;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        d += s[i++];
      }
      return d;
    };
    const std::string whole = digits();
    std::string fraction;
    if (i < s.size() && s[i] == '.') {
      ++i;
      fraction = digits();
    }
    if (whole.empty() && fraction.empty()) {
      return std::nullopt;
    }
    out += whole.empty() ? "0" : whole;
    if (!fraction.empty()) {
      out += '.';
      out += fraction;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      ++i;
      std::string exponent = "e";
      if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
        exponent += s[i++];
      }
      const std::string e = digits();
      if (e.empty()) {
        return std::nullopt;
      }
      out += exponent;
      out += e;
    }
    return i == s.size() ? std::optional<std::string>(out) : std::nullopt;
  }

  std::vector<int> closes_;
  std::vector<Tokens> opens_;
  std::vector<std::optional<Tokens>> replaced_;
  std::vector<std::pair<std::size_t, std::size_t>> wrapped_;
  bool changed_ = false;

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
    // A column met in many comparisons of one scope is looked up once.
    std::string key = render_range({b, e});
    for (const Scope* s = scope; s != nullptr; s = s->parent) {
      key += '\n' + std::to_string(s->tables.begin) + ':' + std::to_string(s->tables.end);
    }
    if (const auto known = declared_.find(key); known != declared_.end()) {
      return known->second;
    }
    Kind k;
    for (const Scope* s = scope; s != nullptr; s = s->parent) {
      if (const auto found = declared_here(b, e, s->tables)) {
        k = *found;
        break;
      }
    }
    declared_.emplace(std::move(key), k);
    return k;
  }

  // One table of a FROM clause: its name as written (rendered) and what it is called there.
  struct Source {
    std::string table;  // rendered, for SELECT * FROM it
    std::string name;   // upper-cased alias, else the table's name
  };

  struct FromTables {
    std::vector<Source> sources;
    bool plain = true;  // every item a table (no subquery or other form)
  };

  // The tables of a FROM clause's items: "T [AS] a, U b JOIN V c ON ... LEFT JOIN W USING (x)".
  const FromTables& from_tables(Range r) {
    const auto key = std::make_pair(r.begin, r.end);
    if (const auto known = from_tables_.find(key); known != from_tables_.end()) {
      return known->second;
    }
    FromTables out;
    std::size_t i = r.begin;
    const auto is_name = [&](std::size_t k) {
      return k < r.end && (t_[k].kind == TokenKind::QuotedIdentifier ||
                           (t_[k].kind == TokenKind::Word && !is_expression_keyword(t_[k])));
    };
    while (i < r.end) {
      if (is_name(i)) {
        std::size_t name = i++;
        if (i + 1 < r.end && t_[i].is_symbol(".") && is_name(i + 1)) {
          name = i + 1;  // schema.table
          i += 2;
        }
        Source source{render_token(t_[name]), to_upper_ascii(t_[name].text)};
        if (i < r.end && t_[i].is_word("AS")) {
          ++i;
        }
        if (is_name(i) && !is_one_of(t_[i], {"NATURAL"})) {
          source.name = to_upper_ascii(t_[i++].text);
        }
        out.sources.push_back(std::move(source));
      } else {
        out.plain = false;
      }
      while (i < r.end && !t_[i].is_symbol(",") && !t_[i].is_word("JOIN")) {
        i = skip(i);
      }
      ++i;
    }
    return from_tables_.emplace(key, std::move(out)).first->second;
  }

  // The declared kinds of a table's columns by upper-cased name; nullptr when it is no table.
  const std::map<std::string, Kind>* columns_of(const std::string& table) {
    if (const auto known = columns_.find(table); known != columns_.end()) {
      return known->second ? &*known->second : nullptr;
    }
    std::optional<std::map<std::string, Kind>> columns;
    const std::string sql = "SELECT * FROM " + table;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) ==
            SQLITE_OK &&
        stmt != nullptr) {
      columns.emplace();
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
        const char* type = sqlite3_column_decltype(stmt, c);
        columns->emplace(to_upper_ascii(sqlite3_column_name(stmt, c)),
                         kind_of_declared_type(type == nullptr ? "" : type));
      }
    }
    sqlite3_finalize(stmt);
    const auto& stored = columns_.emplace(table, std::move(columns)).first->second;
    return stored ? &*stored : nullptr;
  }

  // The column [b, e) ("C", "A.C" or "S.A.C") looked up in one FROM clause: its kind when the
  // clause has it (nullopt inside when it can't be told), nullopt when the clause lacks it.
  std::optional<Kind> declared_here(std::size_t b, std::size_t e, Range tables) {
    const auto& from = from_tables(tables);
    const std::string column = to_upper_ascii(t_[e - 1].text);
    const std::string qualifier = e - b >= 3 ? to_upper_ascii(t_[e - 3].text) : std::string();
    std::optional<Kind> found;
    bool all_known = from.plain;
    for (const auto& source : from.sources) {
      if (!qualifier.empty() && source.name != qualifier) {
        continue;
      }
      const auto* columns = columns_of(source.table);
      if (columns == nullptr) {
        all_known = false;
        continue;
      }
      if (const auto c = columns->find(column); c != columns->end()) {
        if (found) {
          return Kind{};  // ambiguous: SQLite refuses it, and so does Oracle
        }
        found = c->second;
      }
    }
    if (found || all_known) {
      return found;
    }
    return probe(b, e, tables);
  }

  // What SQLite itself says of the column in this FROM clause; nullopt when it lacks it.
  std::optional<Kind> probe(std::size_t b, std::size_t e, Range tables) {
    const std::string sql = "SELECT " + render_range({b, e}) +
                            (tables.end > tables.begin ? " FROM " + render_range(tables) : "");
    sqlite3_stmt* stmt = nullptr;
    std::optional<Kind> out;
    if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) ==
            SQLITE_OK &&
        stmt != nullptr) {
      const char* type = sqlite3_column_decltype(stmt, 0);
      out = kind_of_declared_type(type == nullptr ? "" : type);
    }
    sqlite3_finalize(stmt);
    return out;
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
        const Scope inner{tables_of(q.from), &scope};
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
  std::map<std::string, Kind> declared_;
  std::map<std::pair<std::size_t, std::size_t>, FromTables> from_tables_;
  std::map<std::string, std::optional<std::map<std::string, Kind>>> columns_;
};

}  // namespace

std::string with_numbers_compared(sqlite3* db, std::string sql) {
  try {
    if (auto converted = Inference(db, tokenize(sql)).convert_comparisons()) {
      return std::move(*converted);
    }
  } catch (...) {
    // Text this reading does not take stays as it is; SQLite's own rules compare it.
  }
  return sql;
}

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
