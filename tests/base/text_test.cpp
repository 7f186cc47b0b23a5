#include "base/text.hpp"

#include <gtest/gtest.h>

#include "base/failure.hpp"

namespace merovan {
namespace {

TEST(Utf8, AcceptsWellFormedAndRejectsEveryMalformedShape) {
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"ascii", "abc", true},
      {"two-byte letter", "\xC3\xA7", true},
      {"three-byte", "\xE2\x82\xAC", true},
      {"four-byte", "\xF0\x9F\x98\x80", true},
      {"lone latin-1 byte", "a\xE7z", false},
      {"overlong slash", "\xC0\xAF", false},
      {"overlong three-byte", "\xE0\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
      {"truncated sequence", "\xE2\x82", false},
      {"stray continuation", "\x80", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
  }
}

TEST(Utf8, RequireFailsWithTheEncodingKindAndMessage) {
  try {
    require_utf8("caf\xE9");
    FAIL() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.kind(), "EEncodingError");
    EXPECT_STREQ(failure.what(),
                 "No mapping for the Unicode character exists in the target multi-byte code page");
  }
}

TEST(Base64, DecodingSkipsEveryCharacterOutsideTheAlphabet) {
  struct Case {
    const char* name;
    const char* text;
    const char* decoded;
  };
  const Case cases[] = {
      {"plain", "bWVyb3Zhbg==", "merovan"},
      {"no padding", "bWVyb3Zhbg", "merovan"},
      {"line break inside", "bWVy\r\nb3Zhbg==", "merovan"},
      {"blanks and stray marks", " bW Vy*b3#Zh bg ", "merovan"},
      {"padding in the middle is skipped", "bW=Vyb3Zhbg", "merovan"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(base64_decode_lenient(c.text), c.decoded);
  }
}

TEST(Base64, EncodeRoundTripsEveryLength) {
  std::string bytes;
  for (int n = 0; n < 64; ++n) {
    EXPECT_EQ(base64_decode_lenient(base64_encode(bytes)), bytes);
    bytes.push_back(static_cast<char>(n * 37));
  }
  EXPECT_EQ(base64_encode("merovan"), "bWVyb3Zhbg==");
}

TEST(UpperCase, EveryLetterAccentedOrNotAndNothingElse) {
  struct Case {
    const char* name;
    const char* text;
    const char* upper;
  };
  const Case cases[] = {
      {"ASCII", "select nome from cliente where x = 'abc'",
       "SELECT NOME FROM CLIENTE WHERE X = 'ABC'"},
      {"Portuguese accents", "ação é côco à vista", "AÇÃO É CÔCO À VISTA"},
      {"a letter that grows a byte", "\xC3\xBF", "\xC5\xB8"},
      {"non-Latin letters", "ωя", "ΩЯ"},
      {"no upper case of its own", "ß 1/2 €", "ß 1/2 €"},
      {"invalid bytes stay", "a\xC3(b\xFF", "A\xC3(B\xFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_upper_utf8(c.text), c.upper);
  }
}

}  // namespace
}  // namespace merovan
