#include "tokenizer.hpp"

#include <algorithm>
#include <utility>

#include "base/failure.hpp"
#include "base/text.hpp"

namespace merovan::db::sqlite {
namespace {

bool is_digit(char c) noexcept {
  return c >= '0' && c <= '9';
}

bool is_word_start(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

bool is_word_char(char c) noexcept {
  return is_word_start(c) || is_digit(c) || c == '$' || c == '#';
}

[[noreturn]] void fail_at(std::string_view what, std::size_t offset) {
  throw Failure(kinds::kDatabase,
                std::string(what) + " (at character " + std::to_string(offset + 1) + ")");
}

class Lexer {
 public:
  explicit Lexer(std::string_view sql) : sql_(sql) {}

  std::vector<Token> run() {
    while (pos_ < sql_.size()) {
      const char c = sql_[pos_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
        ++pos_;
      } else if (starts_with("--")) {
        const auto end = sql_.find('\n', pos_);
        pos_ = end == std::string_view::npos ? sql_.size() : end + 1;
      } else if (starts_with("/*")) {
        const auto end = sql_.find("*/", pos_ + 2);
        if (end == std::string_view::npos) {
          fail_at("Comment not terminated: a /* comment lacks its closing */", pos_);
        }
        pos_ = end + 2;
      } else if (c == '\'') {
        string_literal(pos_, pos_);
      } else if ((c == 'n' || c == 'N') && peek(1) == '\'') {
        string_literal(pos_, pos_ + 1);
      } else if ((c == 'q' || c == 'Q') && peek(1) == '\'') {
        q_literal(pos_, pos_ + 1);
      } else if ((c == 'n' || c == 'N') && (peek(1) == 'q' || peek(1) == 'Q') && peek(2) == '\'') {
        q_literal(pos_, pos_ + 2);
      } else if ((c == 'x' || c == 'X') && peek(1) == '\'') {
        blob_literal();
      } else if (c == '"') {
        quoted_identifier();
      } else if (is_digit(c) || (c == '.' && is_digit(peek(1)))) {
        number();
      } else if (is_word_start(c)) {
        const auto start = pos_;
        while (pos_ < sql_.size() && is_word_char(sql_[pos_])) {
          ++pos_;
        }
        push(TokenKind::Word, std::string(sql_.substr(start, pos_ - start)), start);
      } else if (c == ':' && pos_ + 1 < sql_.size() &&
                 (is_word_start(sql_[pos_ + 1]) || is_digit(sql_[pos_ + 1]))) {
        const auto start = pos_++;
        while (pos_ < sql_.size() && is_word_char(sql_[pos_])) {
          ++pos_;
        }
        push(TokenKind::Bind, std::string(sql_.substr(start + 1, pos_ - start - 1)), start);
      } else {
        symbol();
      }
    }
    return std::move(tokens_);
  }

 private:
  char peek(std::size_t ahead) const noexcept {
    return pos_ + ahead < sql_.size() ? sql_[pos_ + ahead] : '\0';
  }
  bool starts_with(std::string_view text) const noexcept {
    return sql_.substr(pos_).starts_with(text);
  }
  void push(TokenKind kind, std::string text, std::size_t offset) {
    tokens_.push_back(Token{kind, std::move(text), offset});
  }

  // `quote` is the position of the opening apostrophe; `start` where the token starts.
  void string_literal(std::size_t start, std::size_t quote) {
    std::string value;
    std::size_t i = quote + 1;
    for (;;) {
      const auto end = sql_.find('\'', i);
      if (end == std::string_view::npos) {
        fail_at("Quoted string not properly terminated", start);
      }
      value.append(sql_.substr(i, end - i));
      if (end + 1 < sql_.size() && sql_[end + 1] == '\'') {
        value.push_back('\'');
        i = end + 2;
        continue;
      }
      pos_ = end + 1;
      break;
    }
    push(TokenKind::String, std::move(value), start);
  }

  // Oracle's alternative quoting: q'X...X' where X pairs [ ] { } < > ( ) or repeats itself.
  void q_literal(std::size_t start, std::size_t quote) {
    if (quote + 1 >= sql_.size()) {
      fail_at("Quoted string not properly terminated", start);
    }
    const char open = sql_[quote + 1];
    char close = open;
    switch (open) {
      case '[':
        close = ']';
        break;
      case '{':
        close = '}';
        break;
      case '<':
        close = '>';
        break;
      case '(':
        close = ')';
        break;
      default:
        break;
    }
    const std::string terminator{close, '\''};
    const auto end = sql_.find(terminator, quote + 2);
    if (end == std::string_view::npos) {
      fail_at("Quoted string not properly terminated", start);
    }
    push(TokenKind::String, std::string(sql_.substr(quote + 2, end - quote - 2)), start);
    pos_ = end + 2;
  }

  // SQLite's X'0A0B' blob literal, kept whole as a word so that it passes unchanged.
  void blob_literal() {
    const auto start = pos_;
    const auto end = sql_.find('\'', pos_ + 2);
    if (end == std::string_view::npos) {
      fail_at("Quoted string not properly terminated", start);
    }
    pos_ = end + 1;
    push(TokenKind::Word, std::string(sql_.substr(start, pos_ - start)), start);
  }

  void quoted_identifier() {
    const auto start = pos_;
    std::string name;
    std::size_t i = pos_ + 1;
    for (;;) {
      const auto end = sql_.find('"', i);
      if (end == std::string_view::npos) {
        fail_at("Quoted identifier not properly terminated", start);
      }
      name.append(sql_.substr(i, end - i));
      if (end + 1 < sql_.size() && sql_[end + 1] == '"') {
        name.push_back('"');
        i = end + 2;
        continue;
      }
      pos_ = end + 1;
      break;
    }
    if (name.empty()) {
      fail_at("Zero-length quoted identifier", start);
    }
    push(TokenKind::QuotedIdentifier, std::move(name), start);
  }

  void number() {
    const auto start = pos_;
    while (is_digit(peek(0))) {
      ++pos_;
    }
    if (peek(0) == '.' && peek(1) != '.') {
      ++pos_;
      while (is_digit(peek(0))) {
        ++pos_;
      }
    }
    // An exponent only when digits follow: "7END" is 7 and END, "1e5" one number.
    if (peek(0) == 'e' || peek(0) == 'E') {
      std::size_t ahead = 1;
      if (peek(1) == '+' || peek(1) == '-') {
        ahead = 2;
      }
      if (is_digit(peek(ahead))) {
        pos_ += ahead;
        while (is_digit(peek(0))) {
          ++pos_;
        }
      }
    }
    push(TokenKind::Number, std::string(sql_.substr(start, pos_ - start)), start);
  }

  void symbol() {
    static constexpr std::string_view kTwoChar[] = {"||", ":=", "=>", "<=", ">=", "<>",
                                                    "!=", "^=", "~=", "**", ".."};
    for (const auto two : kTwoChar) {
      if (starts_with(two)) {
        push(TokenKind::Symbol, std::string(two), pos_);
        pos_ += 2;
        return;
      }
    }
    push(TokenKind::Symbol, std::string(1, sql_[pos_]), pos_);
    ++pos_;
  }

  std::string_view sql_;
  std::size_t pos_ = 0;
  std::vector<Token> tokens_;
};

}  // namespace

bool Token::is_word(std::string_view upper_word) const noexcept {
  return kind == TokenKind::Word && iequals_ascii(text, upper_word);
}

bool Token::is_symbol(std::string_view symbol) const noexcept {
  return kind == TokenKind::Symbol && text == symbol;
}

std::vector<Token> tokenize(std::string_view sql) {
  return Lexer(sql).run();
}

std::string quote_literal(std::string_view value) {
  std::string out = "'";
  for (const char c : value) {
    out.push_back(c);
    if (c == '\'') {
      out.push_back('\'');
    }
  }
  out.push_back('\'');
  return out;
}

Token word(std::string text) {
  return Token{TokenKind::Word, std::move(text), 0};
}

Token symbol(std::string text) {
  return Token{TokenKind::Symbol, std::move(text), 0};
}

bool is_one_of(const Token& token, std::initializer_list<std::string_view> upper_words) {
  return std::any_of(upper_words.begin(), upper_words.end(),
                     [&](std::string_view w) { return token.is_word(w); });
}

// Words that end or join expressions and never stand as an operand.
bool is_expression_keyword(const Token& t) {
  return is_one_of(
      t, {"SELECT", "FROM",    "WHERE",  "AND",    "OR",       "NOT",      "IS",     "LIKE",
          "IN",     "BETWEEN", "WHEN",   "THEN",   "ELSE",     "END",      "AS",     "ON",
          "JOIN",   "LEFT",    "RIGHT",  "INNER",  "OUTER",    "FULL",     "CROSS",  "BY",
          "ORDER",  "GROUP",   "HAVING", "UNION",  "ALL",      "DISTINCT", "UNIQUE", "INTERSECT",
          "MINUS",  "EXCEPT",  "EXISTS", "VALUES", "SET",      "INTO",     "INSERT", "UPDATE",
          "DELETE", "ESCAPE",  "ASC",    "DESC",   "NULLS",    "LIMIT",    "OFFSET", "WITH",
          "USING",  "ANY",     "SOME",   "OVER",   "PARTITION"});
}

std::vector<std::size_t> parenthesis_partners(const std::vector<Token>& tokens) {
  std::vector<std::size_t> partner(tokens.size(), kNone);
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].is_symbol("(")) {
      open.push_back(i);
    } else if (tokens[i].is_symbol(")") && !open.empty()) {
      partner[i] = open.back();
      partner[open.back()] = i;
      open.pop_back();
    }
  }
  return partner;
}

std::string render_token(const Token& token) {
  switch (token.kind) {
    case TokenKind::String:
      return quote_literal(token.text);
    case TokenKind::QuotedIdentifier: {
      std::string out = "\"";
      for (const char c : token.text) {
        out.push_back(c);
        if (c == '"') {
          out.push_back('"');
        }
      }
      return out + "\"";
    }
    case TokenKind::Bind:
      return ":" + token.text;
    case TokenKind::Word:
      if (token.text.find('#') != std::string::npos) {
        return "\"" + to_upper_ascii(token.text) + "\"";
      }
      return token.text;
    case TokenKind::Number:
    case TokenKind::Symbol:
      return token.text;
  }
  return token.text;
}

std::string render(const std::vector<Token>& tokens) {
  std::string out;
  for (const auto& token : tokens) {
    if (!out.empty()) {
      out.push_back(' ');
    }
    out += render_token(token);
  }
  return out;
}

}  // namespace merovan::db::sqlite
