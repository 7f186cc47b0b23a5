#include "shell/win32/memo_log.hpp"

#include <utility>

#include "base/failure.hpp"
#include "shell/win32/wide_text.hpp"
#include "shell/win32/window_messages.hpp"

namespace merovan::shell::win32 {

namespace {

constexpr DWORD kEditStyle = WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE |
                             ES_READONLY | ES_AUTOVSCROLL | ES_AUTOHSCROLL | ES_NOHIDESEL;

// The control breaks lines at CR LF only; a lone LF or CR would show as a box.
std::wstring with_crlf_breaks(std::string_view entry) {
  std::string text;
  text.reserve(entry.size() + 16);
  for (std::size_t i = 0; i < entry.size(); ++i) {
    const char c = entry[i];
    if (c == '\r' || c == '\n') {
      text += "\r\n";
      if (c == '\r' && i + 1 < entry.size() && entry[i + 1] == '\n') {
        ++i;
      }
    } else {
      text += c;
    }
  }
  return widen(text);
}

int count_lines(std::wstring_view text) {
  int lines = 1;
  for (std::size_t at = text.find(L"\r\n"); at != std::wstring_view::npos;
       at = text.find(L"\r\n", at + 2)) {
    ++lines;
  }
  return lines;
}

void replace_selection(HWND edit, WPARAM from, LPARAM to, const wchar_t* text) {
  ::SendMessageW(edit, EM_SETSEL, from, to);
  ::SendMessageW(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text));
}

}  // namespace

MemoLog::MemoLog(HWND parent, int control_id)
    : parent_(parent),
      edit_(::CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"", kEditStyle, 0, 0, 0, 0, parent,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(control_id)),
                              ::GetModuleHandleW(nullptr), nullptr)) {
  if (edit_ == nullptr) {
    throw Failure("EOutOfResources", "Cannot create the log control");
  }
  // The default limit (about 32 K characters) is far below 1000 lines of SQL.
  ::SendMessageW(edit_, EM_SETLIMITTEXT, 0, 0);
}

MemoLog::~MemoLog() {
  const std::lock_guard lock(queueMutex_);
  posting_ = false;
}

void MemoLog::show(std::string_view entry) noexcept {
  try {
    const std::lock_guard lock(queueMutex_);
    if (!posting_) {
      return;
    }
    queued_.emplace_back(entry);
    // One message drains the whole queue; a burst of entries posts once.
    if (queued_.size() == 1) {
      ::PostMessageW(parent_, kShowQueuedMessage, 0, 0);
    }
  } catch (...) {
    // Out of memory: the entry is lost for the screen only, the session log still has it.
  }
}

void MemoLog::showQueued() {
  std::vector<std::string> entries;
  {
    const std::lock_guard lock(queueMutex_);
    entries.swap(queued_);
  }
  for (const auto& entry : entries) {
    insertAtTop(entry);
  }
  // Newest on top: keep the view at the top as entries arrive.
  ::SendMessageW(edit_, EM_SETSEL, 0, 0);
  ::SendMessageW(edit_, EM_SCROLLCARET, 0, 0);
}

void MemoLog::insertAtTop(std::string_view entry) {
  if (lineCount_ > kMaxKeptLines) {
    dropOldestBeyond(kMaxKeptLines);
  }
  std::wstring text = with_crlf_breaks(entry);
  const int entryLines = count_lines(text);
  // Into an empty control the entry goes alone; otherwise it pushes the first line down.
  if (lineCount_ > 0) {
    text += L"\r\n";
  }
  replace_selection(edit_, 0, 0, text.c_str());
  lineCount_ += entryLines;
}

void MemoLog::dropOldestBeyond(int keep) {
  // Lines are counted as the control lays them out, which is the text's lines: it never wraps.
  const LRESULT firstDropped = ::SendMessageW(edit_, EM_LINEINDEX, static_cast<WPARAM>(keep), 0);
  if (firstDropped >= 2) {
    // From the CR LF that ends the last kept line to the end.
    replace_selection(edit_, static_cast<WPARAM>(firstDropped - 2), -1, L"");
  }
  lineCount_ = keep;
}

std::vector<std::string> MemoLog::lines() const {
  std::vector<std::string> result;
  if (lineCount_ == 0) {
    return result;
  }
  const int length = ::GetWindowTextLengthW(edit_);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  text.resize(static_cast<std::size_t>(::GetWindowTextW(edit_, text.data(), length + 1)));
  std::size_t start = 0;
  for (std::size_t end = text.find(L"\r\n"); end != std::wstring::npos;
       end = text.find(L"\r\n", start)) {
    result.push_back(narrow(std::wstring_view(text).substr(start, end - start)));
    start = end + 2;
  }
  result.push_back(narrow(std::wstring_view(text).substr(start)));
  return result;
}

}  // namespace merovan::shell::win32
