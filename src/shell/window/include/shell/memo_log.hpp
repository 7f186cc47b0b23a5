#pragma once
// memLog: the window's log control and the screen sink of the window's data module. Newest
// entry on top; before an entry goes in, a control holding more than 1000 lines drops its
// oldest lines down to exactly 1000. Used on the window's thread only.
#include <QPlainTextEdit>
#include <QStringList>
#include <string_view>

#include "service/log.hpp"

namespace merovan::shell {

class MemoLog : public QPlainTextEdit, public service::ScreenSink {
 public:
  static constexpr int kMaxKeptLines = 1000;

  explicit MemoLog(QWidget* parent = nullptr);

  // Inserts the entry (UTF-8; CR LF, LF or CR between its lines) at the top.
  void show(std::string_view entry) noexcept override;

  // The lines as shown, top first; an untouched control holds none.
  QStringList lines() const;
  int lineCount() const noexcept { return lineCount_; }

 private:
  void dropOldestBeyond(int keep);

  // An empty document still has one block, so the count of lines is kept apart.
  int lineCount_ = 0;
};

}  // namespace merovan::shell
