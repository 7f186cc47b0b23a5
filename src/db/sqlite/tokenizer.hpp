#pragma once
// Splits a statement text written in the Oracle dialect into tokens.
//
// Whitespace and comments (-- to end of line, /* ... */) separate tokens and are dropped.
// String literals ('it''s', N'...', q'[...]') become one String token holding the value
// without quotes or doubled apostrophes; quoted identifiers ("A b") one QuotedIdentifier
// token holding the name; ":name" one Bind token. A number ends where a letter starts, so
// "7AND" is the number 7 followed by the word AND, as Oracle reads it. An unterminated
// literal, quoted identifier or comment throws Failure("EUniError").
//
// Pure functions; safe on any thread.
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace merovan::db::sqlite {

enum class TokenKind {
  Word,              // identifier or keyword, as written (A-Z, digits, _, $, #, non-ASCII)
  QuotedIdentifier,  // text = the name between the double quotes
  Number,            // 12, 1.5, .5, 1e-3
  String,            // text = the literal's value
  Bind,              // text = the name without the colon
  Symbol,            // operators and punctuation: ( ) , ; . * + - / || := => <= >= <> != etc.
};

struct Token {
  TokenKind kind = TokenKind::Symbol;
  std::string text;
  std::size_t offset = 0;  // where the token starts in the source text

  // True for a Word equal to `upper_word` regardless of case.
  bool is_word(std::string_view upper_word) const noexcept;
  bool is_symbol(std::string_view symbol) const noexcept;
};

std::vector<Token> tokenize(std::string_view sql);

// Writes tokens back as SQLite text, one blank between tokens; strings and quoted
// identifiers are quoted again. Words holding '#' (legal in Oracle, not in SQLite) are
// written as quoted upper-case identifiers.
std::string render(const std::vector<Token>& tokens);
std::string render_token(const Token& token);

// A String literal as SQL text: the value between apostrophes, inner apostrophes doubled.
std::string quote_literal(std::string_view value);

// Tokens made by the rewriters (they stand at no place of the source text).
Token word(std::string text);
Token symbol(std::string text);

// True for a Word equal to one of `upper_words`, regardless of case.
bool is_one_of(const Token& token, std::initializer_list<std::string_view> upper_words);

// A word that ends or joins expressions and never stands as an operand (SELECT, AND, WHEN,
// ...).
bool is_expression_keyword(const Token& token);

// No token: a parenthesis without a partner, an operand that does not end.
inline constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// For every parenthesis the index of its partner; kNone for other tokens and for a
// parenthesis that has none.
std::vector<std::size_t> parenthesis_partners(const std::vector<Token>& tokens);

}  // namespace merovan::db::sqlite
