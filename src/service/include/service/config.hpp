#pragma once
// The configuration file "merovan.ini" beside the executable, read at every use, so a change
// applies to the next read. A file whose identity, size and modification time are those of
// the last read is not opened again: its content as parsed then is reused.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/platform.hpp"

namespace merovan::service {

inline constexpr std::int32_t kMissingPort = -9999;

// One snapshot of an INI file, read with the rules of the Windows profile reader: section
// and key names without regard to case, values trimmed and cut at 2047 characters, ';'
// comment lines, matching outer quotes removed, the first of duplicate keys and sections.
class IniFile {
 public:
  // A missing or unreadable file behaves as an empty one. Safe from many threads.
  static IniFile load(const std::filesystem::path& path);
  // The same, and the stamp the file had when it was looked at (none when it is missing).
  static IniFile load(const std::filesystem::path& path, std::optional<platform::FileStamp>& stamp);
  static IniFile parse(std::string_view text);

  std::optional<std::string> read_string(std::string_view section, std::string_view key) const;
  // An integer with optional sign, or hexadecimal after "0x", "x" or "$"; anything else
  // (or a value outside 32 bits) gives `fallback`.
  std::int32_t read_integer(std::string_view section, std::string_view key,
                            std::int32_t fallback) const;
  // An integer switch: on for any integer other than 0; off when absent or not an integer.
  bool read_switch(std::string_view section, std::string_view key) const;
  // Base64 text decoded and checked as UTF-8 (throws Failure("EEncodingError")); an absent
  // value gives the empty text.
  std::string read_base64_text(std::string_view section, std::string_view key) const;
  // The keys of a section with their values, in file order.
  std::vector<std::pair<std::string, std::string>> read_section(std::string_view section) const;

 private:
  struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;
  };
  using Sections = std::vector<Section>;
  static const Section* find_in(const Sections& sections, std::string_view name) noexcept;
  const Section* find_section(std::string_view name) const noexcept;
  // Shared, never changed once parsed: a snapshot reused by many readers costs no copy.
  std::shared_ptr<const Sections> sections_ = std::make_shared<const Sections>();
};

// The path of the configuration file: the program's folder + "merovan.ini".
std::filesystem::path config_path();

// One reading of the configuration file, with the stamp it was read under.
struct ConfigReading {
  IniFile file;
  std::optional<platform::FileStamp> stamp;

  static ConfigReading take();
};

// A server reads the configuration once per request and hands that reading down: while one of
// these lives on a thread, every read of the configuration on that thread gives the reading it
// names. Scopes nest; each thread has its own.
class UseConfigReading {
 public:
  explicit UseConfigReading(const ConfigReading& reading) noexcept;
  UseConfigReading(const UseConfigReading&) = delete;
  UseConfigReading& operator=(const UseConfigReading&) = delete;
  ~UseConfigReading();

  // The reading in force on this thread, if any.
  static const ConfigReading* current() noexcept;

 private:
  const ConfigReading* previous_;
};

// Reads the configuration file as it stands now, or gives the reading in force on this thread.
IniFile read_config();

}  // namespace merovan::service
