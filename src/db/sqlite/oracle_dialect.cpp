#include "oracle_dialect.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <utility>

#include "base/failure.hpp"
#include "base/text.hpp"
#include "expressions.hpp"
#include "result_kinds.hpp"
#include "tokenizer.hpp"

namespace merovan::db::sqlite {
namespace {

using Tokens = std::vector<Token>;

[[noreturn]] void fail(const std::string& message) {
  throw Failure(kinds::kDatabase, message);
}

// For every parenthesis the index of its partner; kNone elsewhere. Refuses a parenthesis
// without a partner, as Oracle does.
std::vector<std::size_t> match_parentheses(const Tokens& tokens) {
  auto match = parenthesis_partners(tokens);
  std::size_t unclosed = kNone;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (match[i] != kNone) {
      continue;
    }
    if (tokens[i].is_symbol(")")) {
      fail("Unmatched right parenthesis (at character " + std::to_string(tokens[i].offset + 1) +
           ")");
    }
    if (tokens[i].is_symbol("(")) {
      unclosed = i;
    }
  }
  if (unclosed != kNone) {
    fail("Missing right parenthesis (the one opened at character " +
         std::to_string(tokens[unclosed].offset + 1) + ")");
  }
  return match;
}

// The innermost parenthesis group around `index`: [begin, end) of its contents.
std::pair<std::size_t, std::size_t> enclosing_group(const Tokens& tokens,
                                                    const std::vector<std::size_t>& match,
                                                    std::size_t index) {
  std::size_t depth = 0;
  for (std::size_t i = index; i-- > 0;) {
    if (tokens[i].is_symbol(")")) {
      ++depth;
    } else if (tokens[i].is_symbol("(")) {
      if (depth == 0) {
        return {i + 1, match[i]};
      }
      --depth;
    }
  }
  return {0, tokens.size()};
}

// Next index at the same depth as `from` (skipping whole parenthesis groups).
std::size_t skip(const Tokens& tokens, const std::vector<std::size_t>& match, std::size_t i) {
  return tokens[i].is_symbol("(") ? match[i] + 1 : i + 1;
}

bool preceded_by_dot(const Tokens& tokens, std::size_t i) {
  return i > 0 && tokens[i - 1].is_symbol(".");
}

// ---- Expression names -------------------------------------------------------------------

bool is_operator_word(const Token& token) {
  return is_one_of(
      token, {"AND", "OR", "NOT", "IS", "LIKE", "IN", "BETWEEN", "THEN", "ELSE", "WHEN", "CASE",
              "DISTINCT", "UNIQUE", "ALL", "PRIOR", "SELECT", "ESCAPE", "EXISTS"});
}

bool is_pseudo_column(const Token& token) {
  return is_one_of(token, {"SYSDATE", "SYSTIMESTAMP", "CURRENT_DATE", "ROWNUM", "NULL", "USER",
                           "TRUE", "FALSE", "LEVEL", "ROWID"});
}

bool is_plain_column(const Tokens& item) {
  if (item.size() == 1 && item[0].is_symbol("*")) {
    return true;
  }
  for (std::size_t i = 0; i < item.size(); ++i) {
    const bool name_slot = i % 2 == 0;
    const auto& t = item[i];
    if (name_slot) {
      const bool star_last = t.is_symbol("*") && i + 1 == item.size() && i > 0;
      if (!star_last && t.kind != TokenKind::QuotedIdentifier &&
          (t.kind != TokenKind::Word || is_pseudo_column(t))) {
        return false;
      }
    } else if (!t.is_symbol(".")) {
      return false;
    }
  }
  return item.size() % 2 == 1;
}

bool has_alias(const Tokens& item) {
  if (item.size() < 2) {
    return false;
  }
  const auto& last = item.back();
  const auto& before = item[item.size() - 2];
  if (last.kind == TokenKind::QuotedIdentifier) {
    return !before.is_symbol(".");
  }
  if (last.kind != TokenKind::Word || is_one_of(last, {"END", "NULL"}) || is_pseudo_column(last)) {
    return false;
  }
  if (before.is_word("AS")) {
    return true;
  }
  switch (before.kind) {
    case TokenKind::Word:
      return !is_operator_word(before);
    case TokenKind::QuotedIdentifier:
    case TokenKind::Number:
    case TokenKind::String:
    case TokenKind::Bind:
      return true;
    case TokenKind::Symbol:
      return before.is_symbol(")");
  }
  return false;
}

// The name Oracle reports for an expression without alias: its text upper-cased, blanks out.
std::string oracle_expression_name(const Tokens& item) {
  std::string name;
  for (const auto& t : item) {
    switch (t.kind) {
      case TokenKind::String:
        name += to_upper_ascii(quote_literal(t.text));
        break;
      case TokenKind::QuotedIdentifier:
        name += t.text;
        break;
      case TokenKind::Bind:
        name += ":" + to_upper_ascii(t.text);
        break;
      default:
        name += to_upper_ascii(t.text);
        break;
    }
  }
  return name;
}

// Names every expression item of every select list that has no alias.
Tokens name_select_items(const Tokens& tokens, std::vector<std::string>& exact_names) {
  const auto match = match_parentheses(tokens);
  std::vector<std::pair<std::size_t, std::string>> inserts;  // insert AS "name" before index
  for (std::size_t s = 0; s < tokens.size(); ++s) {
    if (!tokens[s].is_word("SELECT")) {
      continue;
    }
    const auto [group_begin, group_end] = enclosing_group(tokens, match, s);
    (void)group_begin;
    std::size_t i = s + 1;
    if (i < group_end && is_one_of(tokens[i], {"DISTINCT", "UNIQUE", "ALL"})) {
      ++i;
    }
    std::size_t item_begin = i;
    for (; i <= group_end; i = i < group_end ? skip(tokens, match, i) : i + 1) {
      const bool at_end = i == group_end || tokens[i].is_symbol(",") ||
                          is_one_of(tokens[i], {"FROM", "INTO", "UNION", "INTERSECT", "MINUS",
                                                "EXCEPT", "ORDER", "WHERE", "GROUP"});
      if (!at_end) {
        continue;
      }
      const Tokens item(tokens.begin() + static_cast<std::ptrdiff_t>(item_begin),
                        tokens.begin() + static_cast<std::ptrdiff_t>(i));
      if (!item.empty() && !is_plain_column(item) && !has_alias(item)) {
        auto name = oracle_expression_name(item);
        exact_names.push_back(name);
        inserts.emplace_back(i, std::move(name));
      }
      if (i == group_end || !tokens[i].is_symbol(",")) {
        break;
      }
      item_begin = i + 1;
    }
  }
  if (inserts.empty()) {
    return tokens;
  }
  Tokens out;
  out.reserve(tokens.size() + 2 * inserts.size());
  std::size_t next = 0;
  std::sort(inserts.begin(), inserts.end());
  for (std::size_t i = 0; i <= tokens.size(); ++i) {
    while (next < inserts.size() && inserts[next].first == i) {
      out.push_back(word("AS"));
      out.push_back(Token{TokenKind::QuotedIdentifier, inserts[next].second, 0});
      ++next;
    }
    if (i < tokens.size()) {
      out.push_back(tokens[i]);
    }
  }
  return out;
}

// ---- ROWNUM limits ------------------------------------------------------------------------

[[noreturn]] void fail_rownum(const Token& token) {
  fail("ROWNUM at character " + std::to_string(token.offset + 1) +
       " cannot be translated: the adapter takes ROWNUM only as a row limit of its SELECT "
       "(WHERE ... AND ROWNUM = 1, ROWNUM < n, ROWNUM <= n) or in the page window");
}

bool rewrite_one_rownum(Tokens& tokens) {
  const auto match = match_parentheses(tokens);
  std::size_t at = kNone;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].is_word("ROWNUM") && !preceded_by_dot(tokens, i)) {
      at = i;
      break;
    }
  }
  if (at == kNone) {
    return false;
  }
  const auto& rownum = tokens[at];
  const auto [group_begin, group_end] = enclosing_group(tokens, match, at);
  if (at == 0 || !is_one_of(tokens[at - 1], {"WHERE", "AND"}) || at + 2 >= group_end) {
    fail_rownum(rownum);
  }
  const auto& op = tokens[at + 1];
  if (!op.is_symbol("=") && !op.is_symbol("<") && !op.is_symbol("<=")) {
    fail_rownum(rownum);
  }
  std::size_t selects = 0;
  bool has_or = false;
  for (std::size_t i = group_begin; i < group_end; i = skip(tokens, match, i)) {
    if (tokens[i].is_word("SELECT")) {
      ++selects;
    }
    if (is_one_of(tokens[i], {"UNION", "INTERSECT", "MINUS", "EXCEPT", "LIMIT", "CONNECT"})) {
      fail_rownum(rownum);
    }
    if (tokens[i].is_word("OR")) {
      has_or = true;
    }
  }
  if (selects != 1 || has_or) {
    fail_rownum(rownum);
  }
  std::size_t expr_end = at + 2;
  while (expr_end < group_end &&
         !is_one_of(tokens[expr_end], {"AND", "OR", "ORDER", "GROUP", "HAVING"})) {
    expr_end = skip(tokens, match, expr_end);
  }
  const Tokens bound(tokens.begin() + static_cast<std::ptrdiff_t>(at + 2),
                     tokens.begin() + static_cast<std::ptrdiff_t>(expr_end));
  if (bound.empty()) {
    fail_rownum(rownum);
  }
  Tokens limit{word("LIMIT")};
  if (op.is_symbol("=")) {
    if (bound.size() != 1 || bound[0].kind != TokenKind::Number || bound[0].text != "1") {
      fail("ROWNUM = n is taken only for n = 1 (at character " + std::to_string(rownum.offset + 1) +
           ")");
    }
    limit.push_back(bound[0]);
  } else {
    limit.insert(limit.end(), {word("max"), symbol("("), Token{TokenKind::Number, "0", 0},
                               symbol(","), symbol("(")});
    limit.insert(limit.end(), bound.begin(), bound.end());
    limit.push_back(symbol(")"));
    if (op.is_symbol("<")) {
      limit.insert(limit.end(), {symbol("-"), Token{TokenKind::Number, "1", 0}});
    }
    limit.push_back(symbol(")"));
  }
  std::size_t erase_begin = at - 1;
  std::size_t erase_end = expr_end;
  if (tokens[at - 1].is_word("WHERE") && expr_end < group_end && tokens[expr_end].is_word("AND")) {
    erase_begin = at;
    erase_end = expr_end + 1;
  }
  Tokens out(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(erase_begin));
  out.insert(out.end(), tokens.begin() + static_cast<std::ptrdiff_t>(erase_end),
             tokens.begin() + static_cast<std::ptrdiff_t>(group_end));
  out.insert(out.end(), limit.begin(), limit.end());
  out.insert(out.end(), tokens.begin() + static_cast<std::ptrdiff_t>(group_end), tokens.end());
  tokens = std::move(out);
  return true;
}

// ---- Single-token rewrites ----------------------------------------------------------------

Tokens rewrite_words(const Tokens& tokens) {
  Tokens out;
  out.reserve(tokens.size());
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const auto& t = tokens[i];
    const bool qualified = preceded_by_dot(tokens, i);
    if (t.kind == TokenKind::String && t.text.empty()) {
      out.push_back(word("NULL"));
    } else if (t.is_symbol("^=") || t.is_symbol("~=")) {
      out.push_back(symbol("<>"));
    } else if (t.is_symbol("(") && i + 2 < tokens.size() && tokens[i + 1].is_symbol("+") &&
               tokens[i + 2].is_symbol(")")) {
      fail("Oracle outer-join marks (+) are not supported by the SQLite adapter; write LEFT JOIN");
    } else if (!qualified && t.is_word("MINUS") && i + 1 < tokens.size() &&
               (tokens[i + 1].is_word("SELECT") || tokens[i + 1].is_symbol("("))) {
      out.push_back(word("EXCEPT"));
    } else if (!qualified && is_one_of(t, {"SYSDATE", "SYSTIMESTAMP", "CURRENT_DATE"}) &&
               !(i + 1 < tokens.size() && tokens[i + 1].is_symbol("("))) {
      out.push_back(word("SYSDATE"));
      out.push_back(symbol("("));
      // SYSDATE + n and SYSDATE - n count days, as Oracle's date arithmetic does.
      if (i + 2 < tokens.size() && (tokens[i + 1].is_symbol("+") || tokens[i + 1].is_symbol("-")) &&
          tokens[i + 2].kind == TokenKind::Number &&
          !(i + 3 < tokens.size() &&
            (tokens[i + 3].is_symbol("*") || tokens[i + 3].is_symbol("/")))) {
        if (tokens[i + 1].is_symbol("-")) {
          out.push_back(symbol("-"));
        }
        out.push_back(tokens[i + 2]);
        i += 2;
      }
      out.push_back(symbol(")"));
    } else if (!qualified && t.is_word("USER") &&
               !(i + 1 < tokens.size() && tokens[i + 1].is_symbol("("))) {
      out.insert(out.end(), {word("USER"), symbol("("), symbol(")")});
    } else if (t.is_word("CONNECT") || (t.is_word("PRIOR") && !qualified)) {
      fail("Hierarchical queries (CONNECT BY) are not supported by the SQLite adapter");
    } else {
      out.push_back(t);
    }
  }
  return out;
}

// ---- What Oracle rejects --------------------------------------------------------------------

[[noreturn]] void fail_ora(const char* code, const std::string& message, const Token& at) {
  fail(std::string(code) + ": " + message + " (at character " + std::to_string(at.offset + 1) +
       ")");
}

// Functions of SQLite that Oracle lacks, and the adapter's own ones.
bool is_sqlite_only_function(const Token& t) {
  return is_one_of(t, {"IFNULL",
                       "IIF",
                       "GROUP_CONCAT",
                       "TOTAL",
                       "PRINTF",
                       "FORMAT",
                       "UNICODE",
                       "CHAR",
                       "HEX",
                       "QUOTE",
                       "RANDOM",
                       "RANDOMBLOB",
                       "ZEROBLOB",
                       "TYPEOF",
                       "LIKELIHOOD",
                       "LIKELY",
                       "UNLIKELY",
                       "GLOB",
                       "STRFTIME",
                       "DATETIME",
                       "JULIANDAY",
                       "UNIXEPOCH",
                       "TIME",
                       "DATE",
                       "LAST_INSERT_ROWID",
                       "CHANGES",
                       "TOTAL_CHANGES",
                       "SQLITE_VERSION",
                       "SQLITE_SOURCE_ID",
                       "SUBSTRING",
                       "OCTET_LENGTH",
                       "SOUNDEX",
                       "UNHEX",
                       "JSON",
                       "CONCAT_WS",
                       "IF",
                       "STRING_AGG",
                       "UNISTR",
                       "TIMEDIFF"}) ||
         (t.kind == TokenKind::Word && to_upper_ascii(t.text).starts_with("MEROVAN_")) ||
         (t.kind == TokenKind::Word && to_upper_ascii(t.text).starts_with("JSON_")) ||
         (t.kind == TokenKind::Word && to_upper_ascii(t.text).starts_with("SQLITE_"));
}

bool ends_condition(const Tokens& t, std::size_t i) {
  return i >= t.size() || t[i].is_symbol(")") ||
         is_one_of(t[i], {"AND", "OR", "ORDER", "GROUP", "HAVING", "UNION", "INTERSECT", "MINUS",
                          "THEN", "CONNECT", "START"});
}

// Text SQLite would take with a meaning of its own where Oracle reports an error.
void reject_what_oracle_rejects(const Tokens& t) {
  if (!t.empty() && is_one_of(t[0], {"CREATE", "ALTER", "DROP"})) {
    return;  // definitions name types such as CHAR(1) and DATE
  }
  int between = 0;  // ANDs that close a BETWEEN
  for (std::size_t i = 0; i < t.size(); ++i) {
    const auto& tok = t[i];
    const bool qualified = preceded_by_dot(t, i);
    const bool called = i + 1 < t.size() && t[i + 1].is_symbol("(");
    if (tok.kind != TokenKind::Word || qualified) {
      continue;
    }
    if (tok.text.size() > 1 && tok.text.find('\'') != std::string::npos) {
      fail_ora("ORA-00923", "FROM keyword not found where expected; write HEXTORAW('..') for bytes",
               tok);
    }
    if (called && is_sqlite_only_function(tok) && !(i > 0 && t[i - 1].is_word("AS"))) {
      fail_ora("ORA-00904", "\"" + to_upper_ascii(tok.text) + "\": invalid identifier", tok);
    }
    if (!called && is_one_of(tok, {"LIMIT", "OFFSET"})) {
      fail_ora("ORA-00933", "SQL command not properly ended; limit rows with ROWNUM", tok);
    }
    if (!called && is_one_of(tok, {"GLOB", "REGEXP", "MATCH"})) {
      fail_ora("ORA-00920", "invalid relational operator", tok);
    }
    if (tok.is_word("IS")) {
      std::size_t k = i + 1;
      if (k < t.size() && t[k].is_word("NOT")) {
        ++k;
      }
      if (k >= t.size() || !is_one_of(t[k], {"NULL", "NAN", "INFINITE", "JSON", "EMPTY", "OF", "A",
                                             "PRESENT", "DANGLING"})) {
        fail_ora("ORA-00908", "missing NULL keyword", tok);
      }
    }
    if (tok.is_word("BETWEEN")) {
      ++between;
    } else if (tok.is_word("AND") && between > 0) {
      --between;
      continue;
    }
    if (is_one_of(tok, {"WHERE", "AND", "OR", "HAVING", "ON"}) && i + 1 < t.size()) {
      const std::size_t k = i + 1;
      const bool literal = t[k].kind == TokenKind::Number || t[k].kind == TokenKind::String ||
                           is_one_of(t[k], {"TRUE", "FALSE"});
      if (literal && ends_condition(t, k + 1)) {
        fail_ora("ORA-00920", "invalid relational operator", t[k]);
      }
    }
  }
}

Tokens rewrite_sql_tokens(Tokens tokens, std::vector<std::string>& exact_names) {
  match_parentheses(tokens);
  reject_what_oracle_rejects(tokens);
  for (const auto& t : tokens) {
    if (t.kind == TokenKind::QuotedIdentifier) {
      exact_names.push_back(t.text);
    }
  }
  tokens = name_select_items(tokens, exact_names);
  while (rewrite_one_rownum(tokens)) {
  }
  tokens = rewrite_words(tokens);
  return rewrite_expressions(tokens);
}

void reject_semicolons(const Tokens& tokens) {
  for (const auto& t : tokens) {
    if (t.is_symbol(";")) {
      fail("The statement text holds more than one statement or ends with ';' (at character " +
           std::to_string(t.offset + 1) + "); send one statement without a terminating semicolon");
    }
  }
}

// ---- Page window -----------------------------------------------------------------------------

std::optional<SqlText> match_page_window(const Tokens& t, std::vector<std::string>& exact_names) {
  static const Token kNoToken;
  const auto at = [&](std::size_t k) -> const Token& { return k < t.size() ? t[k] : kNoToken; };
  if (t.size() < 20 || !at(0).is_word("SELECT") || !at(1).is_symbol("*") ||
      !at(2).is_word("FROM") || !at(3).is_symbol("(") || !at(4).is_word("SELECT")) {
    return std::nullopt;
  }
  const auto match = match_parentheses(t);
  const std::size_t outer_close = match[3];
  std::size_t i = 5;
  if (!(at(i).kind == TokenKind::Word && at(i + 1).is_symbol(".") && at(i + 2).is_symbol("*") &&
        at(i + 3).is_symbol(","))) {
    return std::nullopt;
  }
  const std::string alias = to_upper_ascii(at(i).text);
  i += 4;
  if (!at(i).is_word("ROWNUM")) {
    return std::nullopt;
  }
  ++i;
  if (at(i).is_word("AS")) {
    ++i;
  }
  if (at(i).kind != TokenKind::Word) {
    return std::nullopt;
  }
  const std::string id_name = to_upper_ascii(at(i).text);
  ++i;
  if (!at(i).is_word("FROM") || !at(i + 1).is_symbol("(")) {
    return std::nullopt;
  }
  const std::size_t inner_open = i + 1;
  const std::size_t inner_close = match[inner_open];
  i = inner_close + 1;
  if (i < outer_close && at(i).is_word("AS")) {
    ++i;
  }
  if (i >= outer_close || at(i).kind != TokenKind::Word || to_upper_ascii(at(i).text) != alias) {
    return std::nullopt;
  }
  ++i;
  if (i + 2 >= outer_close || !at(i).is_word("WHERE") || !at(i + 1).is_word("ROWNUM") ||
      !(at(i + 2).is_symbol("<") || at(i + 2).is_symbol("<="))) {
    return std::nullopt;
  }
  PageWindow window;
  window.upper_inclusive = at(i + 2).is_symbol("<=");
  window.row_number_name = id_name;
  const Tokens upper(t.begin() + static_cast<std::ptrdiff_t>(i + 3),
                     t.begin() + static_cast<std::ptrdiff_t>(outer_close));
  i = outer_close + 1;
  if (i < t.size() && at(i).kind == TokenKind::Word && !at(i).is_word("WHERE")) {
    ++i;  // an alias of the middle select
  }
  if (i + 2 >= t.size() || !at(i).is_word("WHERE") || to_upper_ascii(at(i + 1).text) != id_name ||
      at(i + 1).kind != TokenKind::Word ||
      !(at(i + 2).is_symbol(">=") || at(i + 2).is_symbol(">"))) {
    return std::nullopt;
  }
  window.lower_exclusive = at(i + 2).is_symbol(">");
  const Tokens lower(t.begin() + static_cast<std::ptrdiff_t>(i + 3), t.end());
  if (upper.empty() || lower.empty()) {
    fail("The page window lacks a bound (ROWNUM < upper ... WHERE id >= lower)");
  }
  std::vector<std::string> ignored;
  window.bounds_sql = "SELECT (" + render(rewrite_sql_tokens(upper, ignored)) + "), (" +
                      render(rewrite_sql_tokens(lower, ignored)) + ")";
  const Tokens inner(t.begin() + static_cast<std::ptrdiff_t>(inner_open + 1),
                     t.begin() + static_cast<std::ptrdiff_t>(inner_close));
  if (inner.empty()) {
    fail("The page window holds no statement");
  }
  SqlText text;
  const auto rewritten = rewrite_sql_tokens(inner, exact_names);
  text.sql = render(rewritten);
  // The window's LIMIT must not meet one that a ROWNUM of the inner statement became.
  int depth = 0;
  for (const auto& token : rewritten) {
    depth += token.is_symbol("(") ? 1 : token.is_symbol(")") ? -1 : 0;
    if (depth == 0 && token.is_word("LIMIT")) {
      text.sql = "SELECT * FROM ( " + text.sql + " )";
      break;
    }
  }
  text.page_window = std::move(window);
  return text;
}

// ---- Blocks ----------------------------------------------------------------------------------

void reject_long_literals(const Tokens& tokens) {
  for (const auto& t : tokens) {
    if (t.kind == TokenKind::String && t.text.size() > kMaxBlockLiteralBytes) {
      fail("String literal too long: " + std::to_string(t.text.size()) + " bytes at character " +
           std::to_string(t.offset + 1) +
           "; a string literal in a PL/SQL block holds at most 32767 bytes");
    }
  }
}

Value literal_value(const Tokens& t, std::size_t& i, const std::vector<BlockVariable>& variables) {
  bool negative = false;
  if (i < t.size() && (t[i].is_symbol("-") || t[i].is_symbol("+"))) {
    negative = t[i].is_symbol("-");
    ++i;
  }
  if (i >= t.size()) {
    fail("A value is missing in the PL/SQL block");
  }
  const auto& token = t[i++];
  if (token.kind == TokenKind::String && !negative) {
    return token.text.empty() ? Value{} : Value{token.text};
  }
  if (token.is_word("NULL") && !negative) {
    return Value{};
  }
  if (token.kind == TokenKind::Number) {
    const std::string text = (negative ? "-" : "") + token.text;
    std::int64_t integer = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), integer);
    if (ec == std::errc() && end == text.data() + text.size()) {
      return Value{integer};
    }
    return Value{std::stod(text)};
  }
  if (token.kind == TokenKind::Word && !negative) {
    for (const auto& v : variables) {
      if (iequals_ascii(v.name, token.text)) {
        return v.value;
      }
    }
  }
  fail("The PL/SQL block passes a value the SQLite adapter cannot take (at character " +
       std::to_string(token.offset + 1) + "): only literals, NULL and declared variables");
}

std::optional<PackageCall> match_package_call(const Tokens& s,
                                              const std::vector<BlockVariable>& vars) {
  if (s.size() < 3 || s[0].kind != TokenKind::Word || !s[1].is_symbol(".") ||
      s[2].kind != TokenKind::Word) {
    return std::nullopt;
  }
  if (s[0].is_word("DBMS_OUTPUT")) {
    return std::nullopt;
  }
  PackageCall call{to_upper_ascii(s[0].text), to_upper_ascii(s[2].text), {}};
  std::size_t i = 3;
  if (i == s.size()) {
    return call;
  }
  if (!s[i].is_symbol("(") || !s.back().is_symbol(")")) {
    fail("Cannot read the call of " + call.package + "." + call.procedure + " in the PL/SQL block");
  }
  ++i;
  const std::size_t end = s.size() - 1;
  if (i == end) {
    return call;
  }
  for (;;) {
    call.arguments.push_back(literal_value(s, i, vars));
    if (i == end) {
      return call;
    }
    if (!s[i].is_symbol(",")) {
      fail("Cannot read the arguments of " + call.package + "." + call.procedure +
           " (at character " + std::to_string(s[i].offset + 1) + ")");
    }
    ++i;
  }
}

// v := v || 'text' || ...; evaluated here, since every operand is a literal or a variable.
// Statements bind the variables' final values, so an assignment may only precede them.
void assign_variable(const Tokens& s, Block& block) {
  BlockVariable* target = nullptr;
  for (auto& v : block.variables) {
    if (s[0].kind == TokenKind::Word && iequals_ascii(v.name, s[0].text)) {
      target = &v;
    }
  }
  if (target == nullptr) {
    fail("The PL/SQL block assigns to an undeclared variable (at character " +
         std::to_string(s[0].offset + 1) + ")");
  }
  if (!block.steps.empty()) {
    fail("The SQLite adapter takes assignments only before the first statement of a block");
  }
  std::string text;
  std::size_t i = 2;
  for (;;) {
    const auto value = literal_value(s, i, block.variables);
    if (const auto* piece = std::get_if<std::string>(&value)) {
      text += *piece;
    } else if (!is_null(value)) {
      fail("The SQLite adapter concatenates only text in an assignment (at character " +
           std::to_string(s[0].offset + 1) + ")");
    }
    if (i == s.size()) {
      break;
    }
    if (!s[i].is_symbol("||")) {
      fail("Cannot read the assignment of the PL/SQL block (at character " +
           std::to_string(s[i].offset + 1) + ")");
    }
    ++i;
  }
  target->value = text.empty() ? Value{} : Value{std::move(text)};
}

Block translate_block(const Tokens& t) {
  reject_long_literals(t);
  Block block;
  std::size_t i = 0;
  if (t[0].is_word("DECLARE")) {
    i = 1;
    while (i < t.size() && !t[i].is_word("BEGIN")) {
      if (t[i].kind != TokenKind::Word) {
        fail("Cannot read the declarations of the PL/SQL block (at character " +
             std::to_string(t[i].offset + 1) + ")");
      }
      BlockVariable variable{to_upper_ascii(t[i].text), Value{}};
      ++i;
      while (i < t.size() && !t[i].is_symbol(":=") && !t[i].is_symbol(";")) {
        ++i;  // the declared type: CLOB, VARCHAR2(100), NUMBER ...
      }
      if (i < t.size() && t[i].is_symbol(":=")) {
        ++i;
        variable.value = literal_value(t, i, block.variables);
      }
      if (i >= t.size() || !t[i].is_symbol(";")) {
        fail("A declaration of the PL/SQL block does not end with ';'");
      }
      ++i;
      block.variables.push_back(std::move(variable));
    }
  }
  if (i >= t.size() || !t[i].is_word("BEGIN")) {
    fail("The PL/SQL block lacks BEGIN");
  }
  ++i;
  bool ended = false;
  while (i < t.size()) {
    if (t[i].is_word("END")) {
      if (i + 1 >= t.size() || !t[i + 1].is_symbol(";")) {
        fail("The PL/SQL block must end with END;");
      }
      if (i + 2 != t.size()) {
        fail("Text after the end of the PL/SQL block (at character " +
             std::to_string(t[i + 2].offset + 1) + "); a statement text holds one statement");
      }
      ended = true;
      break;
    }
    std::size_t end = i;
    while (end < t.size() && !t[end].is_symbol(";")) {
      ++end;
    }
    if (end == t.size()) {
      fail("A statement of the PL/SQL block does not end with ';'");
    }
    Tokens statement(t.begin() + static_cast<std::ptrdiff_t>(i),
                     t.begin() + static_cast<std::ptrdiff_t>(end));
    i = end + 1;
    if (statement.empty() ||
        (statement.size() == 1 && is_one_of(statement[0], {"NULL", "COMMIT"}))) {
      continue;
    }
    if (statement.size() >= 2 && statement[1].is_symbol(":=")) {
      assign_variable(statement, block);
      continue;
    }
    if (statement[0].is_word("BEGIN") || statement[0].is_word("DECLARE") ||
        statement[0].is_word("SELECT") || statement[0].is_word("IF") ||
        statement[0].is_word("FOR") || statement[0].is_word("LOOP") ||
        statement[0].is_word("EXCEPTION")) {
      fail("The SQLite adapter runs blocks of package calls and DML statements only; '" +
           statement[0].text + "' at character " + std::to_string(statement[0].offset + 1) +
           " is not supported");
    }
    if (auto call = match_package_call(statement, block.variables)) {
      block.steps.emplace_back(std::move(*call));
      continue;
    }
    for (std::size_t k = 0; k < statement.size(); ++k) {
      if (statement[k].kind != TokenKind::Word || preceded_by_dot(statement, k)) {
        continue;
      }
      for (const auto& v : block.variables) {
        if (iequals_ascii(v.name, statement[k].text)) {
          statement[k] = Token{TokenKind::Bind, variable_parameter(v.name), statement[k].offset};
        }
      }
    }
    SqlText text;
    text.sql = render(rewrite_sql_tokens(std::move(statement), text.exact_names));
    block.steps.emplace_back(std::move(text));
  }
  if (!ended) {
    fail("The PL/SQL block lacks END;");
  }
  return block;
}

}  // namespace

std::string variable_parameter(std::string_view variable_name) {
  return "merovan_var_" + to_upper_ascii(variable_name);
}

Translation translate(std::string_view oracle_sql) {
  auto tokens = tokenize(oracle_sql);
  if (tokens.empty()) {
    fail("The statement text is empty");
  }
  if (tokens[0].is_word("BEGIN") || tokens[0].is_word("DECLARE")) {
    return translate_block(tokens);
  }
  reject_semicolons(tokens);
  SqlText text;
  if (auto window = match_page_window(tokens, text.exact_names)) {
    window->exact_names = std::move(text.exact_names);
    return std::move(*window);
  }
  text.sql = render(rewrite_sql_tokens(std::move(tokens), text.exact_names));
  return text;
}

Translation translate(std::string_view oracle_sql, sqlite3* db) {
  auto translation = translate(oracle_sql);
  const auto convert = [db](SqlText& text) {
    text.sql = with_numbers_compared(db, std::move(text.sql));
  };
  if (auto* text = std::get_if<SqlText>(&translation)) {
    convert(*text);
  } else {
    for (auto& step : std::get<Block>(translation).steps) {
      if (auto* statement = std::get_if<SqlText>(&step)) {
        convert(*statement);
      }
    }
  }
  return translation;
}

}  // namespace merovan::db::sqlite
