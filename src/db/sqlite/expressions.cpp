#include "expressions.hpp"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <string_view>

#include "base/failure.hpp"
#include "base/text.hpp"
#include "date_text.hpp"

namespace merovan::db::sqlite {
namespace {

using Tokens = std::vector<Token>;

class Rewriter {
 public:
  explicit Rewriter(const Tokens& tokens) : t_(tokens), match_(parenthesis_partners(tokens)) {}

  Tokens run() { return list(0, t_.size()); }

 private:
  bool at(std::size_t i, std::string_view sym, std::size_t end) const {
    return i < end && t_[i].is_symbol(sym);
  }

  // One past the operand that starts at i (before `end`), or kNone.
  std::size_t primary_end(std::size_t i, std::size_t end) const {
    if (i >= end) {
      return kNone;
    }
    const auto& tok = t_[i];
    switch (tok.kind) {
      case TokenKind::Number:
      case TokenKind::String:
      case TokenKind::Bind:
        return i + 1;
      case TokenKind::Symbol:
        return tok.is_symbol("(") && match_[i] != kNone && match_[i] < end ? match_[i] + 1 : kNone;
      case TokenKind::Word:
        if (tok.is_word("CASE")) {
          int depth = 0;
          for (std::size_t j = i; j < end; j = skip(j)) {
            if (t_[j].is_word("CASE")) {
              ++depth;
            } else if (t_[j].is_word("END") && --depth == 0) {
              return j + 1;
            }
          }
          return kNone;
        }
        if (is_one_of(tok, {"DATE", "TIMESTAMP"}) && i + 1 < end &&
            t_[i + 1].kind == TokenKind::String) {
          return i + 2;
        }
        if (tok.is_word("INTERVAL") && i + 1 < end && t_[i + 1].kind == TokenKind::String) {
          return interval_end(i, end);
        }
        if (is_expression_keyword(tok)) {
          return kNone;
        }
        [[fallthrough]];
      case TokenKind::QuotedIdentifier: {
        std::size_t j = i + 1;
        while (j + 1 < end && t_[j].is_symbol(".") &&
               (t_[j + 1].kind == TokenKind::Word ||
                t_[j + 1].kind == TokenKind::QuotedIdentifier || t_[j + 1].is_symbol("*"))) {
          j += 2;
        }
        if (tok.kind == TokenKind::Word && at(j, "(", end) && match_[j] < end) {
          j = match_[j] + 1;
        }
        return j;
      }
    }
    return kNone;
  }

  std::size_t skip(std::size_t i) const {
    return t_[i].is_symbol("(") && match_[i] != kNone ? match_[i] + 1 : i + 1;
  }

  // INTERVAL 'text' unit [(precision)] [TO unit [(precision)]] at i: one past its end.
  std::size_t interval_end(std::size_t i, std::size_t end) const {
    std::size_t j = i + 2;
    const auto unit = [&] {
      if (j >= end || interval_unit(t_[j]) < 0) {
        fail("ORA-00923: INTERVAL without its unit (at character " +
             std::to_string(t_[i].offset + 1) + ")");
      }
      ++j;
      if (j < end && t_[j].is_symbol("(") && match_[j] != kNone && match_[j] < end) {
        j = match_[j] + 1;
      }
    };
    unit();
    if (j < end && t_[j].is_word("TO")) {
      ++j;
      unit();
    }
    return j;
  }

  // YEAR 0, MONTH 1, DAY 2, HOUR 3, MINUTE 4, SECOND 5; -1 for another token.
  static int interval_unit(const Token& t) {
    static constexpr std::string_view kUnits[] = {"YEAR", "MONTH",  "DAY",
                                                  "HOUR", "MINUTE", "SECOND"};
    for (int u = 0; u < 6; ++u) {
      if (t.is_word(kUnits[u])) {
        return u;
      }
    }
    return -1;
  }

  // The interval literal [i, end) as the text the functions read as an interval (date_text.hpp).
  Token interval(std::size_t i, std::size_t end) const {
    const std::string& value = t_[i + 1].text;
    const auto invalid = [&](const char* code, const char* why) {
      fail(std::string(code) + ": " + why + " (INTERVAL '" + value + "' at character " +
           std::to_string(t_[i].offset + 1) + ")");
    };
    const int first = interval_unit(t_[i + 2]);
    std::size_t j = i + 3;
    long precision = 2;
    if (j < end && t_[j].is_symbol("(")) {
      precision = std::strtol(t_[j + 1].text.c_str(), nullptr, 10);
      j = match_[j] + 1;
    }
    const bool ranged = j < end && t_[j].is_word("TO");
    const int last = ranged ? interval_unit(t_[j + 1]) : first;
    const bool months = first <= 1;
    if ((ranged && last <= first) || months != (last <= 1)) {
      invalid("ORA-00923", "an interval runs from a larger unit to a smaller one");
    }
    // Fields after the first: their separator, their limit, their size in the unit counted.
    static constexpr char kSeparator[] = {' ', '-', ' ', ' ', ':', ':'};
    static constexpr long long kLimit[] = {0, 12, 0, 24, 60, 60};
    static constexpr long long kSize[] = {12,           1,          86400000000LL,
                                          3600000000LL, 60000000LL, 1000000LL};
    std::size_t at = 0;
    bool negative = false;
    if (at < value.size() && (value[at] == '-' || value[at] == '+')) {
      negative = value[at++] == '-';
    }
    long long total = 0;
    for (int unit = first; unit <= last; ++unit) {
      if (unit > first) {
        if (at >= value.size() || value[at] != kSeparator[unit]) {
          invalid("ORA-01867", "the interval is invalid");
        }
        ++at;
      }
      const std::size_t digits_begin = at;
      long long n = 0;
      while (at < value.size() && value[at] >= '0' && value[at] <= '9' && at - digits_begin < 12) {
        n = n * 10 + (value[at++] - '0');
      }
      if (at == digits_begin) {
        invalid("ORA-01867", "the interval is invalid");
      }
      if (unit == first && static_cast<long>(at - digits_begin) > precision) {
        invalid("ORA-01873", "the leading precision of the interval is too small");
      }
      if (unit > first && n >= kLimit[unit]) {
        invalid("ORA-01867", "the interval is invalid");
      }
      total += n * kSize[unit];
      if (unit == 5 && at < value.size() && value[at] == '.') {
        ++at;
        long long scale = 100000;
        for (; at < value.size() && value[at] >= '0' && value[at] <= '9'; ++at, scale /= 10) {
          total += (value[at] - '0') * scale;
        }
      }
    }
    if (at != value.size()) {
      invalid("ORA-01867", "the interval is invalid");
    }
    return Token{TokenKind::String,
                 format_interval_text(Interval{months, negative ? -total : total}), t_[i].offset};
  }

  // The arguments of the call whose '(' is at `open`, each rewritten.
  std::vector<Tokens> arguments(std::size_t open) {
    std::vector<Tokens> out;
    const std::size_t close = match_[open];
    if (close == open + 1) {
      return out;
    }
    std::size_t begin = open + 1;
    for (std::size_t j = begin; j <= close; j = j < close ? skip(j) : j + 1) {
      if (j == close || t_[j].is_symbol(",")) {
        if (j == begin) {
          fail("ORA-00936: missing expression (an argument of " +
               to_upper_ascii(t_[open - 1].text) + " at character " +
               std::to_string(t_[open].offset + 1) + ")");
        }
        out.push_back(list(begin, j));
        begin = j + 1;
      }
    }
    return out;
  }

  static void append(Tokens& out, const Tokens& more) {
    out.insert(out.end(), more.begin(), more.end());
  }

  static void append_group(Tokens& out, const Tokens& inner) {
    out.push_back(symbol("("));
    append(out, inner);
    out.push_back(symbol(")"));
  }

  static bool is_literal(const Tokens& arg) {
    if (arg.size() == 1) {
      return arg[0].kind == TokenKind::Number || arg[0].kind == TokenKind::String;
    }
    return arg.size() == 2 && (arg[0].is_symbol("-") || arg[0].is_symbol("+")) &&
           arg[1].kind == TokenKind::Number;
  }

  // DECODE(x, s1, r1, ..., default): equal searches match, and NULL matches NULL.
  static Tokens decode(const std::vector<Tokens>& args) {
    bool literal_searches = true;
    for (std::size_t k = 1; k + 1 < args.size(); k += 2) {
      literal_searches = literal_searches && is_literal(args[k]);
    }
    Tokens out{symbol("("), word("CASE")};
    // The expression is compared as the type of the first search value: a number there makes
    // text such as '2' compare as the number 2.
    const bool numeric = args[1].back().kind == TokenKind::Number;
    if (literal_searches && numeric) {
      out.insert(out.end(), {word("MEROVAN_NUMBER"), symbol("(")});
      append(out, args[0]);
      out.push_back(symbol(")"));
    } else if (literal_searches) {
      append_group(out, args[0]);
    }
    std::size_t k = 1;
    for (; k + 1 < args.size(); k += 2) {
      out.push_back(word("WHEN"));
      if (!literal_searches) {
        append_group(out, args[0]);
        out.push_back(word("IS"));
      }
      append_group(out, args[k]);
      out.push_back(word("THEN"));
      append_group(out, args[k + 1]);
    }
    if (k < args.size()) {
      out.push_back(word("ELSE"));
      append_group(out, args[k]);
    }
    out.push_back(word("END"));
    out.push_back(symbol(")"));
    return out;
  }

  Tokens call(std::size_t name, std::size_t open) {
    const auto& fn = t_[name];
    const std::size_t close = match_[open];
    if (fn.is_word("NVL") || fn.is_word("NVL2") || fn.is_word("DECODE")) {
      const auto args = arguments(open);
      if (fn.is_word("NVL") && args.size() == 2) {
        Tokens out{word("COALESCE"), symbol("(")};
        append(out, args[0]);
        out.push_back(symbol(","));
        append(out, args[1]);
        out.push_back(symbol(")"));
        return out;
      }
      if (fn.is_word("NVL2") && args.size() == 3) {
        Tokens out{symbol("("), word("CASE"), word("WHEN")};
        append_group(out, args[0]);
        append(out, {word("IS"), word("NULL"), word("THEN")});
        append_group(out, args[2]);
        out.push_back(word("ELSE"));
        append_group(out, args[1]);
        append(out, {word("END"), symbol(")")});
        return out;
      }
      if (fn.is_word("DECODE") && args.size() >= 3) {
        return decode(args);
      }
    }
    // EXTRACT(YEAR FROM d) as MEROVAN_EXTRACT('YEAR', d).
    if (fn.is_word("EXTRACT") && open + 3 < close && t_[open + 1].kind == TokenKind::Word &&
        t_[open + 2].is_word("FROM")) {
      Tokens out{word("MEROVAN_EXTRACT"), symbol("("),
                 Token{TokenKind::String, to_upper_ascii(t_[open + 1].text), 0}, symbol(",")};
      append(out, list(open + 3, close));
      out.push_back(symbol(")"));
      return out;
    }
    Tokens out{fn};
    append_group(out, list(open + 1, close));
    return out;
  }

  // The operand [i, end) rewritten inside.
  Tokens primary(std::size_t i, std::size_t end) {
    const auto& tok = t_[i];
    if (tok.is_symbol("(")) {
      Tokens out;
      append_group(out, list(i + 1, end - 1));
      return out;
    }
    if (tok.is_word("CASE")) {
      Tokens out{tok};
      append(out, list(i + 1, end - 1));
      out.push_back(t_[end - 1]);
      return out;
    }
    if (tok.is_word("INTERVAL") && i + 1 < end && t_[i + 1].kind == TokenKind::String) {
      return {interval(i, end)};
    }
    if (end == i + 2 && t_[i + 1].kind == TokenKind::String) {
      // DATE '2024-01-31' and TIMESTAMP '2024-01-31 10:00:00' as the functions that read them.
      if (tok.is_word("DATE")) {
        return {word("TO_DATE"),
                symbol("("),
                t_[i + 1],
                symbol(","),
                Token{TokenKind::String, "YYYY-MM-DD", 0},
                symbol(")")};
      }
      return {word("TO_TIMESTAMP"), symbol("("), t_[i + 1], symbol(")")};
    }
    if (tok.kind == TokenKind::Word && t_[end - 1].is_symbol(")") && match_[end - 1] != kNone &&
        match_[end - 1] > i) {
      const std::size_t open = match_[end - 1];
      if (open == i + 1) {
        return call(i, open);
      }
      Tokens out(t_.begin() + static_cast<std::ptrdiff_t>(i),
                 t_.begin() + static_cast<std::ptrdiff_t>(open));
      append_group(out, list(open + 1, end - 1));
      return out;
    }
    return {t_.begin() + static_cast<std::ptrdiff_t>(i),
            t_.begin() + static_cast<std::ptrdiff_t>(end)};
  }

  struct Term {
    Tokens tokens;  // unary signs, operand, then * or / and further operands
  };

  // An expression at the additive level starting at i: its end, or kNone.
  std::size_t expression(std::size_t i, std::size_t end, Tokens& out) {
    std::vector<Term> terms(1);
    std::vector<std::string> operators;
    std::size_t j = i;
    for (;;) {
      Tokens& term = terms.back().tokens;
      while (j < end && (t_[j].is_symbol("-") || t_[j].is_symbol("+"))) {
        term.push_back(t_[j++]);
      }
      const std::size_t p = primary_end(j, end);
      if (p == kNone) {
        if (terms.size() == 1 && term.empty()) {
          return kNone;
        }
        fail("An operand is missing (at character " +
             std::to_string((j < t_.size() ? t_[j].offset : t_.back().offset) + 1) + ")");
      }
      append(term, primary(j, p));
      j = p;
      if (j < end && (t_[j].is_symbol("*") || t_[j].is_symbol("/"))) {
        term.push_back(t_[j++]);
        continue;
      }
      if (j < end && (t_[j].is_symbol("+") || t_[j].is_symbol("-") || t_[j].is_symbol("||"))) {
        operators.push_back(t_[j++].text);
        terms.emplace_back();
        continue;
      }
      break;
    }
    if (operators.empty()) {
      append(out, terms[0].tokens);
      return j;
    }
    // Left to right: ((a op b) op c) ...
    Tokens acc = std::move(terms[0].tokens);
    for (std::size_t k = 0; k < operators.size(); ++k) {
      const auto& op = operators[k];
      Tokens next{word(op == "||"  ? "MEROVAN_CONCAT"
                       : op == "+" ? "MEROVAN_ADD"
                                   : "MEROVAN_SUB"),
                  symbol("(")};
      append(next, acc);
      next.push_back(symbol(","));
      append(next, terms[k + 1].tokens);
      next.push_back(symbol(")"));
      acc = std::move(next);
    }
    append(out, acc);
    return j;
  }

  [[noreturn]] static void fail(const std::string& message) {
    throw Failure(kinds::kDatabase, message);
  }

  // ORDER BY items; Oracle sorts NULL as the highest value unless NULLS FIRST/LAST says.
  std::size_t order_by(std::size_t i, std::size_t end, Tokens& out) {
    std::size_t begin = i;
    std::size_t j = i;
    const auto item_done = [&](std::size_t stop) {
      if (stop == begin) {
        return;
      }
      append(out, list(begin, stop));
      const bool has_nulls = stop - begin >= 2 && t_[stop - 2].is_word("NULLS");
      if (!has_nulls) {
        out.push_back(word("NULLS"));
        out.push_back(word(t_[stop - 1].is_word("DESC") ? "FIRST" : "LAST"));
      }
    };
    for (; j < end; j = skip(j)) {
      if (t_[j].is_symbol(",")) {
        item_done(j);
        out.push_back(t_[j]);
        begin = j + 1;
      } else if (is_one_of(t_[j], {"LIMIT", "OFFSET", "FOR", "FETCH", "ROWS"})) {
        break;
      }
    }
    item_done(j);
    return j;
  }

  Tokens list(std::size_t begin, std::size_t end) {
    Tokens out;
    std::size_t i = begin;
    while (i < end) {
      if (t_[i].is_word("ORDER") && i + 1 < end && t_[i + 1].is_word("BY")) {
        out.push_back(t_[i]);
        out.push_back(t_[i + 1]);
        i = order_by(i + 2, end, out);
        continue;
      }
      const std::size_t e = expression(i, end, out);
      if (e != kNone) {
        i = e;
        continue;
      }
      out.push_back(t_[i++]);
    }
    return out;
  }

  const Tokens& t_;
  std::vector<std::size_t> match_;
};

}  // namespace

std::vector<Token> rewrite_expressions(const std::vector<Token>& tokens) {
  return Rewriter(tokens).run();
}

}  // namespace merovan::db::sqlite
