#pragma once
// The Oracle provider: a thin client that speaks to the Oracle server over TCP itself, with
// no Oracle client software installed.
#include <memory>

#include "db/connection.hpp"

namespace merovan::db::oracle {

// Connects and logs on with a TNS connect descriptor or Easy Connect text. Throws
// Failure("EUniError") when that fails.
std::unique_ptr<Connection> open(const ConnectParams& params);

}  // namespace merovan::db::oracle
