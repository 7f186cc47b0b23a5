#include "service/config.hpp"

#include <chrono>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>

#include "base/platform.hpp"
#include "base/program_dir.hpp"
#include "base/text.hpp"

namespace merovan::service {
namespace {

// The Windows profile reader fills a 2048-byte buffer, terminator included.
constexpr std::size_t kMaxValueLength = 2047;

// How long a file must have been still before its stamp stands for its content.
constexpr std::chrono::seconds kSettledAfter{2};
// The program reads one configuration file; tests read many.
constexpr std::size_t kMaxKeptFiles = 16;

std::string_view strip_matching_quotes(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

std::optional<std::int32_t> parse_integer(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  bool hex = false;
  for (const std::string_view prefix : {"0x", "0X", "$", "x", "X"}) {
    if (text.starts_with(prefix)) {
      hex = true;
      text.remove_prefix(prefix.size());
      break;
    }
  }
  if (text.empty()) {
    return std::nullopt;
  }
  const std::uint64_t base = hex ? 16 : 10;
  // Hexadecimal covers the 32 bits as an unsigned pattern; decimal the signed range.
  const std::uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 2147483648ull : 2147483647ull);
  std::uint64_t magnitude = 0;
  for (const char c : text) {
    const int digit = hex ? hex_digit_value(c) : ((c >= '0' && c <= '9') ? c - '0' : -1);
    if (digit < 0) {
      return std::nullopt;
    }
    magnitude = magnitude * base + static_cast<std::uint64_t>(digit);
    if (magnitude > limit) {
      return std::nullopt;
    }
  }
  auto value = static_cast<std::int64_t>(magnitude);
  if (hex && magnitude > 0x7FFFFFFFull) {
    value -= 0x100000000ll;  // "$FFFFFFFF" is -1, as a 32-bit pattern
  }
  return static_cast<std::int32_t>(negative ? -value : value);
}

}  // namespace

IniFile IniFile::load(const std::filesystem::path& path) {
  std::optional<platform::FileStamp> stamp;
  return load(path, stamp);
}

IniFile IniFile::load(const std::filesystem::path& path,
                      std::optional<platform::FileStamp>& stamp_out) {
  struct Kept {
    platform::FileStamp stamp;
    std::shared_ptr<const Sections> sections;
  };
  static std::mutex mutex;
  static std::map<std::filesystem::path, Kept> kept;

  // Taken before the read: an edit in between leaves a stamp older than the content, which
  // only costs one more read.
  const auto stamp = platform::file_stamp(path);
  stamp_out = stamp;
  if (stamp) {
    const std::lock_guard lock(mutex);
    const auto found = kept.find(path);
    if (found != kept.end() && found->second.stamp == *stamp) {
      IniFile file;
      file.sections_ = found->second.sections;
      return file;
    }
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return {};
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto file = parse(text);
  // Modification times tick coarsely: two edits of equal size within one tick look alike. A
  // stamp is trusted only once the file had been still for a while before it was read, so any
  // later edit carries a later time.
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  if (stamp && now - std::chrono::nanoseconds(stamp->modified_ns) > kSettledAfter) {
    const std::lock_guard lock(mutex);
    if (kept.size() >= kMaxKeptFiles) {
      kept.clear();
    }
    kept.insert_or_assign(path, Kept{*stamp, file.sections_});
  }
  return file;
}

namespace {
thread_local const ConfigReading* reading_in_force = nullptr;
}  // namespace

ConfigReading ConfigReading::take() {
  ConfigReading reading;
  reading.file = IniFile::load(config_path(), reading.stamp);
  return reading;
}

UseConfigReading::UseConfigReading(const ConfigReading& reading) noexcept
    : previous_(reading_in_force) {
  reading_in_force = &reading;
}

UseConfigReading::~UseConfigReading() {
  reading_in_force = previous_;
}

const ConfigReading* UseConfigReading::current() noexcept {
  return reading_in_force;
}

IniFile read_config() {
  if (const auto* reading = reading_in_force) {
    return reading->file;
  }
  return IniFile::load(config_path());
}

IniFile IniFile::parse(std::string_view text) {
  IniFile file;
  Sections sections;
  Section* current = nullptr;
  bool current_is_duplicate = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    const auto line = trim(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == ';') {
      continue;
    }
    if (line.front() == '[') {
      const auto close = line.rfind(']');
      const auto name = trim(line.substr(
          1, close == std::string_view::npos || close == 0 ? std::string_view::npos : close - 1));
      current_is_duplicate = find_in(sections, name) != nullptr;
      if (!current_is_duplicate) {
        sections.push_back(Section{std::string(name), {}});
        current = &sections.back();
      }
      continue;
    }
    const auto equals = line.find('=');
    if (current == nullptr || current_is_duplicate || equals == std::string_view::npos) {
      continue;
    }
    const auto key = trim(line.substr(0, equals));
    bool known = false;
    for (const auto& entry : current->entries) {
      known = known || iequals_ascii(entry.first, key);
    }
    if (known) {
      continue;
    }
    auto value = strip_matching_quotes(trim(line.substr(equals + 1)));
    current->entries.emplace_back(std::string(key), std::string(value.substr(0, kMaxValueLength)));
  }
  file.sections_ = std::make_shared<const Sections>(std::move(sections));
  return file;
}

const IniFile::Section* IniFile::find_in(const Sections& sections, std::string_view name) noexcept {
  for (const auto& section : sections) {
    if (iequals_ascii(section.name, name)) {
      return &section;
    }
  }
  return nullptr;
}

const IniFile::Section* IniFile::find_section(std::string_view name) const noexcept {
  return find_in(*sections_, name);
}

std::optional<std::string> IniFile::read_string(std::string_view section,
                                                std::string_view key) const {
  const auto* found = find_section(section);
  if (found == nullptr) {
    return std::nullopt;
  }
  for (const auto& [name, value] : found->entries) {
    if (iequals_ascii(name, key)) {
      return value;
    }
  }
  return std::nullopt;
}

std::int32_t IniFile::read_integer(std::string_view section, std::string_view key,
                                   std::int32_t fallback) const {
  const auto text = read_string(section, key);
  if (!text) {
    return fallback;
  }
  return parse_integer(*text).value_or(fallback);
}

bool IniFile::read_switch(std::string_view section, std::string_view key) const {
  return read_integer(section, key, 0) != 0;
}

std::string IniFile::read_base64_text(std::string_view section, std::string_view key) const {
  return require_utf8(base64_decode_lenient(read_string(section, key).value_or("")));
}

std::vector<std::pair<std::string, std::string>> IniFile::read_section(
    std::string_view section) const {
  const auto* found = find_section(section);
  return found == nullptr ? std::vector<std::pair<std::string, std::string>>{} : found->entries;
}

std::filesystem::path config_path() {
  return program_dir() / "merovan.ini";
}

}  // namespace merovan::service
