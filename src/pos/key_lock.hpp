#pragma once
// Serialises, within this process, the operations on one key of one company (a receipt key,
// a register number), so that a check and the write that follows it see each other even where
// the ERP's table has no unique constraint on the key. Other keys never wait.
#include <cstdint>
#include <string>
#include <string_view>

namespace merovan::pos {

class KeyLock {
 public:
  // Blocks until no other holder has this `kind` ("receipt", "register"), company and key.
  KeyLock(std::string_view kind, std::int32_t company, std::string_view key);
  ~KeyLock();
  KeyLock(const KeyLock&) = delete;
  KeyLock& operator=(const KeyLock&) = delete;

 private:
  std::string id_;
};

// Another session wrote the same key between our check and our insert: the table's unique
// constraint refused the second row (ORA-00001 on Oracle), as the database layer classifies it.
bool is_unique_violation(const std::exception& failure);

}  // namespace merovan::pos
