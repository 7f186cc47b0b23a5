// The JSON body parser and both text forms: any bytes parse or are refused; whatever parses
// writes out and parses back to the same value.
#include <cstdlib>

#include "fuzz_target.hpp"
#include "json/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = merovan::json::parse(text);
  if (value) {
    const auto again = merovan::json::parse(merovan::json::to_wire(*value));
    if (!again || !(*again == *value)) {
      std::abort();  // the wire form must read back as the value it came from
    }
    (void)merovan::json::to_log(*value);
  }
  return 0;
}

std::vector<std::string> fuzz_seeds() {
  return {R"({"pagina":"1","registrosPorPagina":50,"filtroSql":"A = 'x'","ordemDecrescente":true})",
          R"([1,-2.5e3,null,false,"\u00e1\ud83d\ude00\n",{"a":[]}])",
          R"({"xmlNf":"PG5mZT48L25mZT4=","numeroChaveNf":"3523"})",
          "  {} ",
          "\"\\/\"",
          "0"};
}
