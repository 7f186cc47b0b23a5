#include "db/sqlite/provider.hpp"

#include "base/failure.hpp"

namespace merovan::db::sqlite {

std::unique_ptr<Connection> open(const std::filesystem::path& /*path*/) {
  throw Failure(kinds::kDatabase, "The SQLite provider is not built yet");
}

}  // namespace merovan::db::sqlite
