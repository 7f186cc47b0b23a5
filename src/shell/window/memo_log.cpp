/*
 * A read-only, no-wrap text view shows entries newest first. lineCount_ counts the lines, because
 * an empty document still holds one block. Trimming runs before each insertion, so more than 1000
 * lines may stay until the next entry.
 */
#include "shell/memo_log.hpp"

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace merovan::shell {

MemoLog::MemoLog(QWidget* parent) : QPlainTextEdit(parent) {
  setObjectName("memLog");
  setReadOnly(true);
  setLineWrapMode(QPlainTextEdit::NoWrap);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setUndoRedoEnabled(false);

  QFont font("Courier New");
  font.setStyleHint(QFont::Monospace);
  font.setPixelSize(11);
  setFont(font);

  QPalette colours = palette();
  for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    colours.setColor(group, QPalette::Base, QColor(44, 44, 44));
    colours.setColor(group, QPalette::Text, QColor(0, 255, 0));
  }
  setPalette(colours);
}

void MemoLog::show(std::string_view entry) noexcept {
  // For example, at 1003 lines the next entry first cuts the control back to 1000, then adds its
  // own lines.
  if (lineCount_ > kMaxKeptLines) {
    dropOldestBeyond(kMaxKeptLines);
  }
  QString text = QString::fromUtf8(entry.data(), static_cast<qsizetype>(entry.size()));
  text.replace("\r\n", "\n");
  text.replace('\r', '\n');
  // There is one line more than the number of breaks, so "a\nb" counts as 2.
  const int entryLines = static_cast<int>(text.count('\n')) + 1;

  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::Start);
  // Into an empty control the entry goes alone; otherwise it pushes the first line down.
  cursor.insertText(lineCount_ == 0 ? text : text + '\n');
  lineCount_ += entryLines;

  // Newest on top: keep the view at the top as entries arrive.
  moveCursor(QTextCursor::Start);
}

void MemoLog::dropOldestBeyond(int keep) {
  const QTextBlock lastKept = document()->findBlockByNumber(keep - 1);
  QTextCursor cursor(document());
  // The cut starts just before the line break of block keep-1, so that break and every later block
  // go, leaving exactly keep lines.
  cursor.setPosition(lastKept.position() + lastKept.length() - 1);
  cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
  cursor.removeSelectedText();
  lineCount_ = keep;
}

QStringList MemoLog::lines() const {
  if (lineCount_ == 0) {
    return {};
  }
  return toPlainText().split('\n');
}

}  // namespace merovan::shell
