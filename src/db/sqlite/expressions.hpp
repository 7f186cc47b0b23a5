#pragma once
// Rewrites the expressions of one SQL statement (already tokenized) where Oracle and SQLite
// read the same text differently:
//  - a || b becomes MEROVAN_CONCAT(a, b), which takes NULL as empty text; || binds as + and -
//    do (left to right at one level), so the operands are found by the expression grammar,
//    wherever an expression stands;
//  - NVL becomes COALESCE, NVL2 and DECODE become CASE: SQLite evaluates those lazily, as
//    Oracle evaluates only the branch it needs (DECODE takes two NULLs as equal);
//  - + and - become MEROVAN_ADD / MEROVAN_SUB, which know Oracle's date arithmetic (a date
//    plus days, a date minus a date in days) and refuse text that is not a number;
//  - DATE 'YYYY-MM-DD' becomes the stored form of that date;
//  - ORDER BY items without NULLS FIRST/LAST get Oracle's default: NULLs sort as the highest
//    value (last ascending, first descending).
// Pure functions; safe on any thread.
#include <vector>

#include "tokenizer.hpp"

namespace merovan::db::sqlite {

std::vector<Token> rewrite_expressions(const std::vector<Token>& tokens);

}  // namespace merovan::db::sqlite
