/*
 * Wraps Startup around a single owned server. start refuses a second server and sorts Startup's
 * results into StartOutcome values; stop drains the server, then flushes the session log and
 * closes idle pooled sessions.
 */
#include "shell/server_controller.hpp"

#include <cstdlib>
#include <exception>
#include <string>

#include "db/session_pool.hpp"
#include "service/session_log.hpp"

namespace merovan::shell {

ServerController::~ServerController() {
  stop();
}

StartResult ServerController::start() {
  if (server_) {
    return {StartOutcome::AlreadyRunning, {}};
  }
  std::int32_t intPorta = 0;
  std::string strStatusDB;
  if (!startup_.PrepareServer(intPorta, strStatusDB)) {
    startup_.logTela(strStatusDB);
    return {StartOutcome::NotConfigured, {}};
  }
  try {
    server_ = startup_.StartServer(intPorta);
  } catch (const std::exception& failure) {
    return {StartOutcome::CannotListen, failure.what()};
  }
  return {StartOutcome::Started, {}};
}

int ServerController::stop() {
  if (!server_) {
    return 0;
  }
  const int left = server_->stop(kStopGrace);
  if (left > 0) {
    abandoned_ += left;
    // Destroying it would wait for them: it is left to the end of the process.
    static_cast<void>(server_.release());
    dm_.HandleLog(std::to_string(left) + " request(s) still running after " +
                  std::to_string(kStopGrace.count()) + " s; stopping without them");
  }
  server_.reset();
  service::flush_session_log();
  db::SessionPool::shared().close_idle();
  return left;
}

int ServerController::endProcess(int status) const {
  if (abandoned_ > 0) {
    // _Exit skips atexit handlers and static destructors, which the abandoned requests' threads
    // could still be using.
    std::_Exit(status);
  }
  return status;
}

}  // namespace merovan::shell
