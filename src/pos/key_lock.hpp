#pragma once
// Serialises, within this process, the intakes of one receipt key for one company, so that
// the duplicate check and the insert that follows it see each other even where the ERP's
// table has no unique constraint on (company, key). Intakes of other keys never wait.
#include <cstdint>
#include <string>
#include <string_view>

namespace merovan::pos {

class ReceiptKeyLock {
 public:
  // Blocks until no other intake of this company and key holds the lock.
  ReceiptKeyLock(std::int32_t company, std::string_view key);
  ~ReceiptKeyLock();
  ReceiptKeyLock(const ReceiptKeyLock&) = delete;
  ReceiptKeyLock& operator=(const ReceiptKeyLock&) = delete;

 private:
  std::string id_;
};

}  // namespace merovan::pos
