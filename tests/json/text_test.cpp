/*
 * Checks the JSON text layer against fixed expectations. parse must either give a value or an
 * empty optional. to_wire must give compact, ASCII-only text, and to_log must keep raw UTF-8.
 * Table-driven suites (ParseCase, RejectCase, StringCase) share the CaseName naming functor.
 * Standalone tests cover the nesting limit, the bounds of the given view, numbers a double cannot
 * hold, a memory budget measured against glibc's own heap count, refusal of every prefix, and a
 * reproducible mutation loop whose accepted texts must round-trip through the wire form.
 */
#include "json/text.hpp"

#include <gtest/gtest.h>

// glibc's allocator can say what it holds; the sanitizers bring allocators of their own.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define MEROVAN_HEAP_MEASURABLE 1
#include <malloc.h>
#endif

#include <string>
#include <vector>

namespace merovan::json {
namespace {

// Names each parameterised case after its `name` field.
struct CaseName {
  // One template serves all three case structs. GoogleTest requires parameter names to be
  // non-empty, unique in the suite and made only of letters, digits and underscores, so every
  // `name` field below must keep to that.
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return info.param.name;
  }
};

// One accepted input and the exact compact text to_wire must produce for the value it parses to.
struct ParseCase {
  const char* name;
  std::string text;
  std::string wire;  // the value written back in the wire form
};

class ParseAccepts : public ::testing::TestWithParam<ParseCase> {};

// Comparing the written text rather than the value checks acceptance and the canonical form at
// once: " [1, 2] \n" must become "[1,2]". ASSERT stops the case before an empty optional is
// dereferenced.
TEST_P(ParseAccepts, ValueReadsBackInWireForm) {
  const auto value = parse(GetParam().text);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(to_wire(*value), GetParam().wire);
}

INSTANTIATE_TEST_SUITE_P(
    Valid, ParseAccepts,
    ::testing::Values(
        ParseCase{"EmptyObject", "{}", "{}"}, ParseCase{"EmptyArray", "[]", "[]"},
        ParseCase{"LeadingSpaceBeforeScalar", " \t\r\n7", "7"},
        ParseCase{"TrailingSpaceAfterObject", "{\"a\":1} \t\r\n", "{\"a\":1}"},
        ParseCase{"TrailingSpaceAfterArray", " [1, 2] \n", "[1,2]"},
        ParseCase{"InnerSpaceDropped", "{ \"a\" : [ true , false , null ] }",
                  "{\"a\":[true,false,null]}"},
        ParseCase{"NumberTextKept", "[10.0,1E5,1e-5,-0,0.50,123456789012345678901234567890]",
                  "[10.0,1E5,1e-5,-0,0.50,123456789012345678901234567890]"},
        ParseCase{"DuplicatesKeptInOrder", "{\"a\":1,\"b\":2,\"a\":3}",
                  "{\"a\":1,\"b\":2,\"a\":3}"},
        ParseCase{"StringScalar", "\"3\"", "\"3\""},
        ParseCase{"EscapesDecoded", R"(["a\/b\"c\\d\u00e7\n"])", R"(["a\/b\"c\\d\u00E7\n"])"},
        ParseCase{"SurrogatePairEscape", R"("\ud83d\ude00")", R"("\uD83D\uDE00")"},
        ParseCase{"RawUtf8", "\"\xC3\xA7\xE2\x82\xAC\xF0\x9F\x98\x80\"",
                  R"("\u00E7\u20AC\uD83D\uDE00")"},
        ParseCase{"EscapedNulInsideString", R"("a\u0000b")", R"("a\u0000b")"},
        ParseCase{"Nested", R"({"a":{"b":[{"c":[]}]}})", R"({"a":{"b":[{"c":[]}]}})"}),
    CaseName());

// Text that parse must refuse; only the name and the input are needed.
struct RejectCase {
  const char* name;
  std::string text;
};

class ParseRejects : public ::testing::TestWithParam<RejectCase> {};

// Refusal is an empty optional, not an exception.
TEST_P(ParseRejects, GivesNothing) {
  EXPECT_FALSE(parse(GetParam().text).has_value());
}

// Whitespace after a closed object or array is accepted (see TrailingSpaceAfterObject), but
// anything after a bare scalar is refused, even one space. Only space, tab, CR and LF count as
// whitespace, so form feed, vertical tab and NUL fail. The NUL cases pass an explicit length
// because a plain literal would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    TrailingText, ParseRejects,
    ::testing::Values(RejectCase{"SpaceAfterNumber", "2 "}, RejectCase{"LineAfterNumber", "2\n"},
                      RejectCase{"SpaceAfterString", "\"a\" "},
                      RejectCase{"SpaceAfterTrue", "true "}, RejectCase{"SpaceAfterNull", "null\r"},
                      RejectCase{"WordAfterObject", "{} x"}, RejectCase{"TwoValues", "[1] [2]"},
                      RejectCase{"FormFeedIsNotSpace", "{}\f"},
                      RejectCase{"VerticalTabIsNotSpace", "\v{}"},
                      RejectCase{"NulAfterObject", std::string("{}\0", 3)},
                      RejectCase{"NulAfterSpace", std::string("{} \0 ", 4)}),
    CaseName());

// Strict JSON number grammar: no leading zero, no lone sign, digits on both sides of a point and
// after an exponent mark, no plus sign, no hex, no NaN or Infinity, also inside an array.
INSTANTIATE_TEST_SUITE_P(
    Numbers, ParseRejects,
    ::testing::Values(RejectCase{"LeadingZero", "01"}, RejectCase{"LoneMinus", "-"},
                      RejectCase{"PointWithoutDigits", "1."}, RejectCase{"LeadingPoint", ".5"},
                      RejectCase{"ExponentWithoutDigits", "1e"}, RejectCase{"LeadingPlus", "+1"},
                      RejectCase{"Hex", "0x10"}, RejectCase{"NaN", "NaN"},
                      RejectCase{"Infinity", "-Infinity"},
                      RejectCase{"LeadingZeroInArray", "[01]"}),
    CaseName());

// TooDeep (600 levels) is paired with NestingUpToTheLimitIsAccepted (512 levels), so the depth
// limit lies between 512 and 599. Empty or space-only text is not a value.
INSTANTIATE_TEST_SUITE_P(
    Malformed, ParseRejects,
    ::testing::Values(RejectCase{"Empty", ""}, RejectCase{"OnlySpace", " \r\n"},
                      RejectCase{"BareWord", "abc"}, RejectCase{"TruncatedLiteral", "nul"},
                      RejectCase{"UpperCaseLiteral", "True"}, RejectCase{"TrailingComma", "[1,]"},
                      RejectCase{"TrailingMemberComma", "{\"a\":1,}"},
                      RejectCase{"SingleQuotes", "{'a':1}"}, RejectCase{"UnquotedName", "{a:1}"},
                      RejectCase{"Unclosed", "{\"a\":[1,2}"}, RejectCase{"Comment", "[1 /* x */]"},
                      RejectCase{"RawControlInString", "\"a\tb\""},
                      RejectCase{"BadEscape", R"("\x41")"},
                      RejectCase{"LoneHighSurrogate", R"("\ud83d")"},
                      RejectCase{"TooDeep", std::string(600, '[') + std::string(600, ']')}),
    CaseName());

INSTANTIATE_TEST_SUITE_P(InvalidUtf8, ParseRejects,
                         ::testing::Values(RejectCase{"Latin1Byte", "\"a\xE7\""},
                                           RejectCase{"OverlongSlash", "\"\xC0\xAF\""},
                                           RejectCase{"EncodedSurrogate", "\"\xED\xA0\x80\""},
                                           RejectCase{"BeyondU10FFFF", "\"\xF4\x90\x80\x80\""},
                                           RejectCase{"TruncatedSequence", "\"\xE2\x82\""},
                                           RejectCase{"StrayContinuation", "\"\x80\""}),
                         CaseName());

TEST(JsonParse, NestingUpToTheLimitIsAccepted) {
  // Exactly 512 opening brackets followed by 512 closing ones.
  const std::string deep = std::string(512, '[') + std::string(512, ']');
  EXPECT_TRUE(parse(deep).has_value());
}

// parse must stop at the view's end and not at a terminator. The 3-byte view "[1]" parses. The
// 4-byte view "[1]2" is refused as trailing text. "12345" cut to 2 bytes gives the number 12, not
// 12345.
TEST(JsonParse, ReadsOnlyTheGivenView) {
  const std::string buffer = "[1]2 trailing";
  const auto value = parse(std::string_view(buffer).substr(0, 3));
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(to_wire(*value), "[1]");
  EXPECT_FALSE(parse(std::string_view(buffer).substr(0, 4)).has_value());
  EXPECT_EQ(to_wire(*parse(std::string_view("12345").substr(0, 2))), "12");
}

// A number outside a double's range is accepted and written back with its exact text, whether it
// stands alone, sits in an array or sits in an object. A string containing "1e400" stays a string.
TEST(JsonParse, NumbersBeyondTheRangeOfADoubleKeepTheirText) {
  const std::string huge_integer = "1" + std::string(400, '0');
  const std::pair<std::string, std::string> kept[] = {
      {"1e400", "1e400"},
      {"[1e-400,1.8e308,-1E+400,0.5e309]", "[1e-400,1.8e308,-1E+400,0.5e309]"},
      {huge_integer, huge_integer},
      {"{\"a\":\"1e400\",\"b\":1e400,\"c\":[2,\"x\\\"1\",-12.5e999]}",
       "{\"a\":\"1e400\",\"b\":1e400,\"c\":[2,\"x\\\"1\",-12.5e999]}"},
  };
  for (const auto& [text, wire] : kept) {
    // Trimmed to 60 characters because huge_integer is 401 characters long.
    SCOPED_TRACE(text.substr(0, 60));
    const auto value = parse(text);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(to_wire(*value), wire);
  }
  // Whatever else is wrong in such a text is still refused.
  for (const char* text : {"[1e400,01]", "[1e400,-]", "[1e400,1.]", "[1e400", "1e400 1",
                           "{\"a\":1e400,}", "[1e400,1e]", "[\"1e400]"}) {
    // Every text here contains 1e400 plus one other fault, so a number out of range must not make
    // the parser skip the remaining checks.
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse(text).has_value());
  }
}

// Text of about a megabyte in the shapes a body can take.
std::string repeated(std::string_view head, std::string_view item, std::string_view tail) {
  // Grows to at least 1 MiB (1u << 20 = 1048576 bytes), one item and comma at a time.
  std::string text(head);
  while (text.size() < (1u << 20)) {
    text += item;
    text += ',';
  }
  // Replaces the final comma with the closer: head "[", item "0" gives "[0,0,...,0]". The loop
  // must run at least once so that the last byte is a comma, and tail must not be empty.
  text.back() = tail.front();
  return text;
}

// fits_four_times says whether parse succeeds with a budget of four times the text's size.
struct BudgetCase {
  const char* name;
  std::string text;
  bool fits_four_times;
};

#ifdef MEROVAN_HEAP_MEASURABLE
// Heap bytes in use, to check that the parser's own count is honest.
std::size_t heap_in_use() {
  // mallinfo2 reports size_t fields, so totals above what an int holds do not wrap.
  const auto info = mallinfo2();
  return info.uordblks + info.hblkhd;  // the arena's and the large blocks' own mappings
}
#endif

// The cases expect value size, not text size, to decide the outcome. A megabyte of long strings
// fits in four times its size. A megabyte of "0,", "[]," or "\"k\":1," items is refused, and the
// second half of the loop shows that those values really do need more than the budget.
TEST(JsonParse, AMemoryBudgetRefusesTextsOfTinyValuesAndKeepsRealBodies) {
  // One string of 1 MiB, as a Base64 document field would be.
  const std::string base64(1u << 20, 'Q');
  const std::vector<BudgetCase> cases = {
      {"ReceiptLikeObject",
       std::string("{\"chave\":\"35261212345678000199650010000000011000000010\",\"xml\":\"")
           .append(base64)
           .append("\"}"),
       true},
      {"ArrayOfLongStrings", repeated("[", std::string("\"").append(200, 'x').append("\""), "]"),
       true},
      {"ArrayOfZeros", repeated("[", "0", "]"), false},
      {"ArrayOfEmptyArrays", repeated("[", "[]", "]"), false},
      {"ObjectOfShortMembers", repeated("{", "\"k\":1", "}"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // For ArrayOfZeros the text is just over 1 MiB, so the budget is just over 4 MiB.
    const std::size_t budget = 4 * c.text.size();
#ifdef MEROVAN_HEAP_MEASURABLE
    const std::size_t before = heap_in_use();
    {
      const auto bounded = parse(c.text, budget);
      EXPECT_EQ(bounded.has_value(), c.fits_four_times);
      if (bounded) {
        EXPECT_LE(heap_in_use() - before, budget);
      }
    }
    if (!c.fits_four_times) {
      // The refusal is not spurious: without a budget the value does take more.
      const auto unbounded = parse(c.text);
      ASSERT_TRUE(unbounded.has_value());
      // `unbounded` is still alive here, so its heap growth is measured while it is held.
      EXPECT_GT(heap_in_use() - before, budget);
    }
#else
    // Without a measurable heap, only the accept or refuse outcome is checked.
    EXPECT_EQ(parse(c.text, budget).has_value(), c.fits_four_times);
#endif
  }
}

const std::string kDocument =
    "{\"pagina\":\"1\",\"lista\":[10.0,-2e-3,true,null,{\"n\\u00e3o\":\"a\\/b\"}],"
    "\"x\":\"\xC3\xA7\xF0\x9F\x98\x80\"}";

// Every length from 0 (empty text) up to one byte short leaves something open or unfinished, so
// each cut must be refused. This guards against accepting at end of input.
TEST(JsonParse, NoProperPrefixOfAnObjectIsAccepted) {
  ASSERT_TRUE(parse(kDocument).has_value());
  for (std::size_t length = 0; length < kDocument.size(); ++length) {
    SCOPED_TRACE(length);
    EXPECT_FALSE(parse(std::string_view(kDocument).substr(0, length)).has_value());
  }
}

TEST(JsonParse, MutatedTextsNeverBreakTheParserAndAcceptedOnesRoundTrip) {
  // A fixed seed makes every run see the same mutations.
  std::uint32_t state = 12345;
  const auto next = [&state] {
    // Linear congruential step, wrapping modulo 2^32 on the unsigned type. The shift drops the low
    // bits, whose period is short in this kind of generator.
    state = state * 1103515245u + 12345u;
    return state >> 8;
  };
  int accepted = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text = kDocument;
    // One to three edits per round.
    for (int edits = 1 + static_cast<int>(next() % 3); edits > 0; --edits) {
      // Safe because at most three erasures cannot empty the document.
      const std::size_t at = next() % text.size();
      switch (next() % 3) {
        case 0:
          text[at] = static_cast<char>(next());
          break;
        case 1:
          text.erase(at, 1);
          break;
        default:
          // Structural characters are inserted so that many mutants stay close to valid JSON.
          // sizeof minus one leaves out the terminating NUL.
          static constexpr char kPieces[] = "{}[],:\"\\ 0e-.";
          text.insert(at, 1, kPieces[next() % (sizeof kPieces - 1)]);
      }
    }
    const auto value = parse(text);
    if (!value) {
      continue;
    }
    ++accepted;
    // Every accepted mutant must write out and parse back to an equal value.
    const auto again = parse(to_wire(*value));
    ASSERT_TRUE(again.has_value()) << text;
    EXPECT_EQ(*again, *value) << text;
  }
  EXPECT_GT(accepted, 1000);  // the round trip was really exercised
}

// Duplicate names are all kept, in order. find matches case-sensitively and returns the first
// match, so "pagina" yields "1", not the later "3".
TEST(JsonParse, DuplicateNamesKeepBothAndTheFirstCounts) {
  const auto value = parse(R"({"pagina":"1","Pagina":"2","pagina":"3"})");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->members().size(), 3u);
  EXPECT_EQ(value->find("pagina")->as_string(), "1");
  EXPECT_EQ(value->find("Pagina")->as_string(), "2");
}

// One string value, given as UTF-8, with its expected wire form (ASCII with escapes) and its
// expected log form (raw UTF-8).
struct StringCase {
  const char* name;
  std::string utf8;
  std::string wire;
  std::string log;
};

class StringForms : public ::testing::TestWithParam<StringCase> {};

TEST_P(StringForms, WireAndLog) {
  const Value value = Value::string(GetParam().utf8);
  EXPECT_EQ(to_wire(value), GetParam().wire);
  EXPECT_EQ(to_log(value), GetParam().log);
}

// Checks every byte of the wire text is below 0x80, then checks that parsing it restores the
// original UTF-8 bytes.
TEST_P(StringForms, WireFormIsAsciiAndParsesBack) {
  const std::string wire = to_wire(Value::string(GetParam().utf8));
  for (const char c : wire) {
    EXPECT_LT(static_cast<unsigned char>(c), 0x80) << wire;
  }
  const auto back = parse(wire);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->as_string(), GetParam().utf8);
}

INSTANTIATE_TEST_SUITE_P(
    Escapes, StringForms,
    ::testing::Values(
        StringCase{"Plain", "abc", "\"abc\"", "\"abc\""},
        StringCase{"QuoteBackslashSolidus", "a\"b\\c/d", R"("a\"b\\c\/d")", R"("a\"b\\c\/d")"},
        StringCase{"TwoCharacterControls", "\b\t\n\f\r", R"("\b\t\n\f\r")", R"("\b\t\n\f\r")"},
        StringCase{"OtherControls", std::string("\0\x01\x1F", 3), R"("\u0000\u0001\u001F")",
                   std::string("\"\0\x01\x1F\"", 5)},
        StringCase{"DelStaysRaw", "\x7F", "\"\x7F\"", "\"\x7F\""},
        StringCase{"CedillaUpperHex", "\xC3\xA7", R"("\u00E7")", "\"\xC3\xA7\""},
        StringCase{"TokenValido", "Token v\xC3\xA1lido", R"("Token v\u00E1lido")",
                   "\"Token v\xC3\xA1lido\""},
        StringCase{"ThreeByte", "\xE2\x82\xAC", R"("\u20AC")", "\"\xE2\x82\xAC\""},
        StringCase{"NonBmpAsSurrogatePair", "\xF0\x9F\x98\x80", R"("\uD83D\uDE00")",
                   "\"\xF0\x9F\x98\x80\""},
        StringCase{"HighestCodePoint", "\xF4\x8F\xBF\xBF", R"("\uDBFF\uDFFF")",
                   "\"\xF4\x8F\xBF\xBF\""},
        StringCase{"NextLineControl", "\xC2\x85", R"("\u0085")", "\"\xC2\x85\""}),
    CaseName());

TEST(JsonText, WireFormOfInvalidUtf8StaysAsciiWithReplacementCharacters) {
  EXPECT_EQ(to_wire(Value::string("a\xE7z")), R"("a\uFFFDz")");
  EXPECT_EQ(to_wire(Value::string("\xC0\xAF")), R"("\uFFFD\uFFFD")");
  EXPECT_EQ(to_wire(Value::string("\xE2\x82")), R"("\uFFFD\uFFFD")");
}

// A lone low-surrogate escape is accepted and written back with upper-case hex, whereas
// LoneHighSurrogate in ParseRejects is refused.
TEST(JsonText, LoneSurrogateFromAnEscapeTravelsBackAsTheSameEscape) {
  const auto value = parse(R"("\udc00")");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(to_wire(*value), R"("\uDC00")");
}

// A value built by hand: key order is insertion order, the repeated key "a" appears twice,
// number_text "1.50" is written verbatim, and "/" is escaped in both forms. The non-ASCII key is
// escaped only on the wire.
TEST(JsonText, ContainersAreCompactInInsertionOrderInBothForms) {
  Value object = Value::object();
  object.add("z\xC3\xA3o", Value::boolean(true));
  object.add("a", Value::null());
  Value list = Value::array();
  list.push_back(Value::number_text("1.50"));
  list.push_back(Value::object());
  list.push_back(Value::string("/"));
  object.add("a", list);
  EXPECT_EQ(to_wire(object), R"({"z\u00E3o":true,"a":null,"a":[1.50,{},"\/"]})");
  EXPECT_EQ(to_log(object), "{\"z\xC3\xA3o\":true,\"a\":null,\"a\":[1.50,{},\"\\/\"]}");
}

}  // namespace
}  // namespace merovan::json
