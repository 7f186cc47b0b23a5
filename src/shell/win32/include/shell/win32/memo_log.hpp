#pragma once
// memLog: the window's log control and the screen sink of the window's data module. Newest
// entry on top; before an entry goes in, a control holding more than 1000 lines drops its
// oldest lines down to exactly 1000.
//
// show() may be called from any thread (the session log's writer reports its failures from
// its own): it queues the entry and posts kShowQueuedMessage to the parent window, whose
// thread then calls showQueued(). Everything else runs on the parent window's thread.
#include <windows.h>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "service/log.hpp"

namespace merovan::shell::win32 {

class MemoLog final : public service::ScreenSink {
 public:
  static constexpr int kMaxKeptLines = 1000;

  // Creates the read-only EDIT control as a child of `parent`, which destroys it; throws
  // merovan::Failure when that fails.
  MemoLog(HWND parent, int control_id);
  // Stops posting: entries shown after this are dropped.
  ~MemoLog() override;
  MemoLog(const MemoLog&) = delete;
  MemoLog& operator=(const MemoLog&) = delete;

  // Queues the entry (UTF-8; CR LF, LF or CR between its lines) for the top of the control.
  void show(std::string_view entry) noexcept override;
  // Puts every queued entry on top, oldest first, so the newest ends on top.
  void showQueued();

  HWND handle() const noexcept { return edit_; }
  // The lines as shown, top first, in UTF-8; an untouched control holds none.
  std::vector<std::string> lines() const;
  int lineCount() const noexcept { return lineCount_; }

 private:
  void insertAtTop(std::string_view entry);
  void dropOldestBeyond(int keep);

  HWND parent_;
  HWND edit_;
  // An empty control still reports one line, so the count of lines is kept apart.
  int lineCount_ = 0;

  std::mutex queueMutex_;
  std::vector<std::string> queued_;
  bool posting_ = true;
};

}  // namespace merovan::shell::win32
