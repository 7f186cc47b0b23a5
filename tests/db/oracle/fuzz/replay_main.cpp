// Runs the fuzz target without libFuzzer (compilers other than Clang): over seed responses
// built here and over a fixed number of deterministic mutations of them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "db/oracle/codec.hpp"
#include "db/oracle/response.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using merovan::db::oracle::Writer;

// A query response: DESCRIBE of a NUMBER and a VARCHAR2 column, two rows (the second with a
// bit vector), then the end-of-call ERROR with ORA-01403.
std::string seed_query() {
  Writer w;
  w.u8(16).u8(0).ub(100).ub(2).u8(0);
  for (const char* name : {"N", "S"}) {
    const bool text = name[0] == 'S';
    w.u8(text ? 1 : 2).u8(0).u8(text ? 0 : 9).u8(0).ub(text ? 40 : 22).ub(0).ub(0).ub(0).ub(0);
    w.ub(text ? 873 : 0).u8(text ? 1 : 0).ub(text ? 40 : 0).ub(0).u8(1).u8(0);
    w.two_lengths(name).two_lengths("").two_lengths("").ub(1).ub(0);
  }
  w.two_lengths("").ub(0).ub(0).ub(0).ub(0).two_lengths("");
  w.u8(6).u8(0).ub(0).ub(0).ub(0).ub(0).ub(0).two_lengths("");
  w.u8(7).clr(std::string("\xC1\x02", 2)).clr("first");
  w.u8(21).ub(2).u8(0x01);
  w.u8(7).clr(std::string("\xC1\x03", 2));
  w.u8(4).ub(0).ub(0).ub(0).ub(0).ub(0).ub(0).ub(3).ub(0);
  for (int i = 0; i < 6; ++i) {
    w.u8(0);
  }
  w.ub(0).ub(0).u8(0).ub(0).ub(0).ub(0).u8(0).u8(0).ub(0).ub(0).two_lengths("");
  w.ub(0).ub(0).ub(0).ub(1403).ub(2).clr("ORA-01403: no data found\n");
  return w.take();
}

// DESCRIBE of columns of the given types (buffer 10 each), without the end of the call.
void describe(Writer& w, std::initializer_list<std::uint8_t> types) {
  w.u8(16).u8(0).ub(100).ub(types.size()).u8(0);
  for (const std::uint8_t type : types) {
    const bool text = type == 1 || type == 8;
    w.u8(type).u8(0).u8(0).u8(0).ub(10).ub(0).ub(0).ub(0).ub(0).ub(text ? 873 : 0);
    w.u8(text ? 1 : 0).ub(text ? 10 : 0).ub(0).u8(1).u8(0);
    w.two_lengths("C").two_lengths("").two_lengths("").ub(1).ub(0);
  }
  w.two_lengths("").ub(0).ub(0).ub(0).ub(0).two_lengths("");
}

void end_of_call(Writer& w, std::uint32_t code) {
  w.u8(4).ub(0).ub(0).ub(0).ub(0).ub(0).ub(0).ub(3).ub(0);
  for (int i = 0; i < 6; ++i) {
    w.u8(0);
  }
  w.ub(0).ub(0).u8(0).ub(0).ub(0).ub(0).u8(0).u8(0).ub(0).ub(0).two_lengths("");
  w.ub(0).ub(0).ub(0).ub(code).ub(1);
  if (code != 0) {
    w.clr("ORA-01403: no data found\n");
  }
}

// Values skipped by their own layout: UROWID, BFILE, JSON, object, REF CURSOR, LONG, text.
std::string seed_layouts() {
  Writer w;
  describe(w, {208, 114, 119, 109, 102, 8, 1});
  w.u8(7).clr("\x0d").clr(std::string("\x01") + std::string(12, '\x02'));
  w.ub(40).clr(std::string(40, 'B'));
  w.ub(1).ub(10).ub(8132).clr("data").clr(std::string(40, 'L'));
  w.two_lengths(std::string(16, 'T'))
      .two_lengths("")
      .two_lengths("")
      .ub(1)
      .ub(5)
      .ub(0)
      .clr("<x/>!");
  w.u8(1).ub(100).ub(1).u8(0).u8(1).u8(0).u8(0).u8(0).ub(10).ub(0).ub(0).ub(0).ub(0).ub(873);
  w.u8(1).ub(10).ub(0).u8(1).u8(0).two_lengths("N").two_lengths("").two_lengths("").ub(1).ub(0);
  w.two_lengths("").ub(0).ub(0).ub(0).ub(0).two_lengths("").ub(7);
  w.clr("long").ub(0).ub(1406).clr("after");
  end_of_call(w, 1403);
  return w.take();
}

// A second, wider description after a row, and a bit vector that repeats beyond the first.
std::string seed_redescribe() {
  Writer w;
  describe(w, {1});
  w.u8(7).clr("a");
  describe(w, {1, 1});
  w.u8(21).ub(2).u8(0x01).u8(7).clr("b");
  end_of_call(w, 0);
  return w.take();
}

// A block's answer: binds returned as OUT, an implicit result set, the end of the call.
std::string seed_block() {
  Writer w;
  w.u8(11).u8(0).ub(2).ub(0).ub(0).ub(0).ub(0).ub(0).u8(32).u8(48);
  w.u8(7).clr("out");
  w.u8(27).ub(1).u8(0).ub(100).ub(0).two_lengths("").ub(0).ub(0).ub(0).ub(0).two_lengths("");
  w.ub(9);
  end_of_call(w, 0);
  return w.take();
}

std::string seed_logon() {
  Writer w;
  w.u8(8).ub(2);
  w.key_value("AUTH_SESSKEY", "00112233445566778899AABBCCDDEEFF");
  w.key_value("AUTH_VFR_DATA", "0102030405060708090A0B0C0D0E0F10", 0x4815);
  w.u8(9).ub(0).ub(1);
  return w.take();
}

}  // namespace

int main(int argc, char** argv) {
  const int mutations = argc > 1 ? std::atoi(argv[1]) : 20000;
  std::vector<std::string> seeds = {seed_query(), seed_logon(), seed_layouts(), seed_redescribe(),
                                    seed_block()};
  std::mt19937 rng(12345);
  long runs = 0;
  for (const std::string& seed : seeds) {
    for (int prefix = 0; prefix < 256; prefix += 17) {
      std::string input = {static_cast<char>(prefix), static_cast<char>(prefix / 3),
                           static_cast<char>(prefix * 7)};
      input += seed;
      LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
      ++runs;
    }
  }
  for (int i = 0; i < mutations; ++i) {
    std::string input(3, '\0');
    for (char& c : input) {
      c = static_cast<char>(rng());
    }
    input += seeds[rng() % seeds.size()];
    const int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = 3 + rng() % (input.size() - 3);
      switch (rng() % 3) {
        case 0:
          input[at] = static_cast<char>(rng());
          break;
        case 1:
          input.erase(at, 1 + rng() % 4);
          break;
        default:
          input.insert(at, 1, static_cast<char>(rng()));
          break;
      }
      if (input.size() < 4) {
        input.resize(4, '\0');
      }
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    ++runs;
  }
  std::printf("%ld inputs parsed without a crash\n", runs);
  return 0;
}
