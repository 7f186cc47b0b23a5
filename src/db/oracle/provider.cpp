#include "db/oracle/provider.hpp"

#include "base/failure.hpp"

namespace merovan::db::oracle {

std::unique_ptr<Connection> open(const ConnectParams& /*params*/) {
  throw Failure(kinds::kDatabase,
                "The Oracle provider is not available in this build; use a \"sqlite:PATH\" "
                "server for the substitute ERP");
}

}  // namespace merovan::db::oracle
