/*
 * SessionPool keeps released sessions for reuse, matched on connection parameters, and a reaper
 * thread closes those idle for at least close_after. acquire takes the most recently released
 * matching session, checks it (pinging it if it sat idle past check_after) and hands it out, or
 * otherwise opens a new one. release puts sessions back at the front and trims the list to
 * max_idle. All shared State is guarded by one mutex, while closes and pings run outside it.
 * shared() returns one process-wide pool built with default settings.
 */
#include "db/session_pool.hpp"

#include <condition_variable>
#include <list>
#include <thread>
#include <utility>
#include <vector>

namespace merovan::db {

using Clock = std::chrono::steady_clock;

// One pooled session, together with the parameters it was opened with and the time it was
// released.
struct SessionPool::Idle {
  ConnectParams params;
  std::unique_ptr<Connection> session;
  // Drives both the reaper's expiry and acquire's decision to ping.
  Clock::time_point since;
};

struct SessionPool::State {
  Settings settings;
  std::mutex mutex;
  std::condition_variable wake;
  std::list<Idle> idle;  // most recently released first
  bool stopping = false;
  std::thread reaper;
  // opened and failed count connect attempts made through open_new.
  std::uint64_t opened = 0;
  std::uint64_t failed = 0;
  // Sessions handed out and not yet released; release never takes it below zero.
  std::size_t busy = 0;
};

namespace {

bool same_params(const ConnectParams& a, const ConnectParams& b) noexcept {
  // The reuse flag is not compared; it only decides whether the pool is used at all.
  return a.server == b.server && a.user == b.user && a.password == b.password &&
         a.statement_timeout_seconds == b.statement_timeout_seconds;
}

// Logoff means a round trip: done outside the pool's lock.
void close_all(std::vector<std::unique_ptr<Connection>>& sessions) noexcept {
  for (auto& session : sessions) {
    session->close();
  }
  sessions.clear();
}

}  // namespace

SessionPool& SessionPool::shared() {
  static SessionPool pool{Settings{}};
  return pool;
}

SessionPool::SessionPool(Settings settings) : state_(std::make_unique<State>()) {
  state_->settings = settings;
  // Closes sessions that stayed idle too long, even when no request comes to notice them.
  state_->reaper = std::thread([state = state_.get()] {
    std::unique_lock lock(state->mutex);
    while (!state->stopping) {
      // Wakes every quarter of close_after, or when notified. With close_after of 60 s it checks
      // every 15 s, so a session can stay open up to about 75 s after release.
      state->wake.wait_for(lock, state->settings.close_after / 4);
      std::vector<std::unique_ptr<Connection>> expired;
      const auto now = Clock::now();
      for (auto it = state->idle.begin(); it != state->idle.end();) {
        if (now - it->since >= state->settings.close_after) {
          expired.push_back(std::move(it->session));
          it = state->idle.erase(it);
        } else {
          ++it;
        }
      }
      // The lock is dropped while expired sessions log off, then retaken before stopping is
      // checked again.
      lock.unlock();
      close_all(expired);
      lock.lock();
    }
  });
}

// Order matters: stopping is set under the lock and the reaper woken and joined, and only then are
// the remaining idle sessions closed.
SessionPool::~SessionPool() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  state_->reaper.join();
  close_idle();
}

std::unique_ptr<Connection> SessionPool::open_new(const ConnectParams& params) {
  try {
    auto session = connect(params);
    std::lock_guard lock(state_->mutex);
    ++state_->opened;
    // busy rises only on a successful connect; a failure counts in failed and rethrows the
    // original exception.
    ++state_->busy;
    return session;
  } catch (...) {
    std::lock_guard lock(state_->mutex);
    ++state_->failed;
    throw;
  }
}

std::unique_ptr<Connection> SessionPool::acquire(const ConnectParams& params) {
  // Sessions that are not reused bypass the idle list entirely.
  if (!params.reuse) {
    return open_new(params);
  }
  while (true) {
    std::vector<std::unique_ptr<Connection>> stale;
    Idle candidate;
    {
      std::lock_guard lock(state_->mutex);
      // One sweep: idle sessions opened with different parameters are removed and closed, and the
      // first match, the most recently released, becomes the candidate.
      for (auto it = state_->idle.begin(); it != state_->idle.end();) {
        if (!same_params(it->params, params)) {
          stale.push_back(std::move(it->session));  // the configuration changed since
          it = state_->idle.erase(it);
        } else if (!candidate.session) {
          candidate = std::move(*it);
          it = state_->idle.erase(it);
        } else {
          ++it;
        }
      }
    }
    close_all(stale);
    if (!candidate.session) {
      return open_new(params);
    }
    // Starts from the session's own quick check; a ping round trip is added only when the session
    // sat idle at least check_after.
    bool answers = candidate.session->looks_usable();
    if (answers && Clock::now() - candidate.since >= state_->settings.check_after) {
      try {
        candidate.session->ping();
      } catch (const std::exception&) {
        answers = false;
      }
    }
    if (!answers) {
      candidate.session->close();  // gone while idle: try the next one, or open anew
      // The dead candidate was already taken off the list, so each retry looks at fewer sessions
      // and ends with a usable one or a new connection.
      continue;
    }
    std::lock_guard lock(state_->mutex);
    ++state_->busy;
    return std::move(candidate.session);
  }
}

void SessionPool::release(const ConnectParams& params,
                          std::unique_ptr<Connection> session) noexcept {
  if (!session) {
    return;
  }
  std::vector<std::unique_ptr<Connection>> closing;
  {
    std::lock_guard lock(state_->mutex);
    // Guards against underflow when a session released here was never counted by acquire.
    if (state_->busy > 0) {
      --state_->busy;
    }
    // Sessions not meant for reuse, or no longer open, are closed instead of kept.
    if (!params.reuse || !session->is_open()) {
      closing.push_back(std::move(session));
    } else {
      state_->idle.push_front({params, std::move(session), Clock::now()});
      // The newest session goes in front, so trimming evicts the oldest ones from the back.
      while (state_->idle.size() > state_->settings.max_idle) {
        closing.push_back(std::move(state_->idle.back().session));
        state_->idle.pop_back();
      }
    }
  }
  close_all(closing);
}

void SessionPool::close_idle() noexcept {
  std::vector<std::unique_ptr<Connection>> sessions;
  {
    std::lock_guard lock(state_->mutex);
    // Sessions are moved out under the lock and logged off after it is released.
    for (auto& idle : state_->idle) {
      sessions.push_back(std::move(idle.session));
    }
    state_->idle.clear();
  }
  close_all(sessions);
}

std::size_t SessionPool::idle_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->idle.size();
}

SessionPool::Stats SessionPool::stats() const {
  std::lock_guard lock(state_->mutex);
  return {state_->opened, state_->failed, state_->idle.size(), state_->busy};
}

}  // namespace merovan::db
