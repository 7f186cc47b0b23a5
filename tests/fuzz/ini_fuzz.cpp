// The configuration reader: any file content reads as some set of sections and keys.
#include "fuzz_target.hpp"
#include "service/config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto ini =
      merovan::service::IniFile::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  for (const char* section : {"SERVER", "CONFIG", "VARS", "ADMIN"}) {
    for (const auto& [key, value] : ini.read_section(section)) {
      (void)ini.read_string(section, key);
      (void)ini.read_integer(section, key, 0);
      (void)ini.read_switch(section, key);
      try {
        (void)ini.read_base64_text(section, key);
      } catch (const std::exception&) {
        // not Base64 of UTF-8 text: refused, as it must be
      }
    }
  }
  return 0;
}

std::vector<std::string> fuzz_seeds() {
  return {"[SERVER]\r\nPORT=0x1F90\r\nSERVER=c3FsaXRlOmRlbW8uZGI=\r\n[CONFIG]\r\nLOG=1\r\n",
          "; comment\n[vars]\nEMP=1\nEMP=2\n[VARS]\nA='quoted'\n", "[]\n=\n[x", "$7FFFFFFF"};
}
