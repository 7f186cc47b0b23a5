/*
 * Builds and runs the main window. The constructor makes the tray pictures, the window, the log
 * control and the button, the tray icon, two timers and the data module with its server
 * controller. windowProcedure ties the Win32 window to its TForm1 through GWLP_USERDATA, and
 * handleMessage dispatches each message to an event method. Timer1 fires once, soon after the
 * message loop starts, and runs the start-up. Closing stops the server, drops the tray icon,
 * destroys the window and then calls options_.closed.
 */
#include "shell/win32/main_window.hpp"

#include <exception>
#include <utility>

#include "base/failure.hpp"
#include "service/session_log.hpp"
#include "shell/autostart.hpp"
#include "shell/win32/tray_pictures.hpp"
#include "shell/win32/wide_text.hpp"
#include "shell/win32/window_messages.hpp"

namespace merovan::shell::win32 {

namespace {

constexpr const wchar_t* kClassName = kWindowClassName;
constexpr const wchar_t* kCaption = kWindowCaption;
// The caption follows the server, kStop while it runs and kStart otherwise; startOrStop decides
// from controller_->running(), not from the caption.
constexpr const wchar_t* kStart = L"Iniciar";
constexpr const wchar_t* kStop = L"Parar";

// WS_CLIPCHILDREN keeps the form's background painting off the log control and the button.
constexpr DWORD kWindowStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr DWORD kWindowExStyle = 0;

// The button's id must differ from the log's (1), because WM_COMMAND finds the button by it.
constexpr int kButtonId = kLogControlId + 1;
// onTimer tells the two timers apart by these ids.
constexpr UINT_PTR kTimer1Id = 1;
constexpr UINT_PTR kTrayAnimationId = 2;

// btnServer: 116 x 49 at 497, 8, anchored to the top right of the client area.
constexpr int kButtonWidth = 116;
constexpr int kButtonHeight = 49;
constexpr int kButtonTop = 8;
// 621 - 497 - 116 = 8 pixels at 96 DPI; layout scales this gap so the button keeps to the right
// edge.
constexpr int kButtonRightGap = TForm1::kClientWidth - 497 - kButtonWidth;

constexpr COLORREF kLogBackground = RGB(44, 44, 44);
constexpr COLORREF kLogText = RGB(0, 255, 0);

HINSTANCE this_module() {
  return ::GetModuleHandleW(nullptr);
}

// The static lambda runs on the first call only, and later calls reuse its atom; a failed
// registration stays cached as 0, so every later call throws as well.
void register_window_class(WNDPROC procedure) {
  // Registered once for the process; the system drops it when the process ends.
  static const ATOM atom = [procedure] {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = this_module();
    windowClass.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    // A system colour index plus one is how WNDCLASSEXW takes a system colour as its background
    // brush.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = kClassName;
    return ::RegisterClassExW(&windowClass);
  }();
  if (atom == 0) {
    throw Failure("EOutOfResources", "Cannot register the window class");
  }
}

// Per-monitor DPI arrived with Windows 10; older systems have one DPI for the whole screen.
UINT window_dpi(HWND window) {
  using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
  // The function is looked up once per process and is null where user32 lacks it.
  static const auto getDpiForWindow =
      reinterpret_cast<GetDpiForWindowFunction>(reinterpret_cast<void*>(
          ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (getDpiForWindow != nullptr) {
    // A zero result falls through to the screen-wide DPI.
    if (const UINT dpi = getDpiForWindow(window); dpi != 0) {
      return dpi;
    }
  }
  const HDC screen = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
  ::ReleaseDC(nullptr, screen);
  // A device that reports no positive DPI falls back to 96.
  return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

// The frame around a client area at a DPI; before Windows 10 the system's metrics serve.
RECT window_frame(int client_width, int client_height, UINT dpi) {
  using AdjustForDpiFunction = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
  static const auto adjustForDpi = reinterpret_cast<AdjustForDpiFunction>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
  RECT frame{0, 0, client_width, client_height};
  // When the DPI-aware call is missing or fails, the frame comes from the system metrics instead,
  // regardless of `dpi`.
  if (adjustForDpi == nullptr || !adjustForDpi(&frame, kWindowStyle, FALSE, kWindowExStyle, dpi)) {
    ::AdjustWindowRectEx(&frame, kWindowStyle, FALSE, kWindowExStyle);
  }
  // left and top come out negative, so callers take the size as right - left and bottom - top.
  return frame;
}

// Running elevated, the window would not hear from the shell, which runs with lower rights:
// neither its tray icon's clicks nor that the taskbar came back.
void accept_from_shell(HWND window, UINT message) {
  using ChangeFilterFunction = BOOL(WINAPI*)(HWND, UINT, DWORD, void*);
  static const auto changeFilter = reinterpret_cast<ChangeFilterFunction>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "ChangeWindowMessageFilterEx")));
  constexpr DWORD kAllow = 1;  // MSGFLT_ALLOW
  // A message of 0 means RegisterWindowMessageW failed, and there is nothing to allow.
  if (changeFilter != nullptr && message != 0) {
    changeFilter(window, message, kAllow, nullptr);
  }
}

UniqueFont make_font(const wchar_t* face, int height, int weight) {
  LOGFONTW font{};
  // For example, scaled(12) at 144 DPI gives 18, so lfHeight is -18.
  font.lfHeight = -height;  // the characters' height, without the internal leading
  font.lfWeight = weight;
  font.lfCharSet = DEFAULT_CHARSET;
  font.lfQuality = CLEARTYPE_QUALITY;
  // lstrcpynW truncates a long face name to LF_FACESIZE characters, including the terminator.
  lstrcpynW(font.lfFaceName, face, LF_FACESIZE);
  UniqueFont handle(::CreateFontIndirectW(&font));
  if (!handle) {
    throw Failure("EOutOfResources", "Cannot create a font");
  }
  return handle;
}

void set_font(HWND control, HFONT font) {
  ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

std::wstring window_text(HWND window) {
  const int length = ::GetWindowTextLengthW(window);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  // The buffer has room for the terminator; the resize keeps only the characters actually copied,
  // which may be fewer than the length reported.
  text.resize(static_cast<std::size_t>(::GetWindowTextW(window, text.data(), length + 1)));
  return text;
}

}  // namespace

TForm1::TForm1(TForm1Options options) : options_(std::move(options)) {
  register_window_class(&windowProcedure);
  // The icons come before the window because WM_SETICON and the tray icon use picture 0.
  ImageList1_ = {make_tray_icon(0), make_tray_icon(1)};
  logBackground_.reset(::CreateSolidBrush(kLogBackground));

  // window_ takes the handle with the first message, see windowProcedure.
  HWND window = ::CreateWindowExW(kWindowExStyle, kClassName, kCaption, kWindowStyle, CW_USEDEFAULT,
                                  CW_USEDEFAULT, kClientWidth, kClientHeight, nullptr, nullptr,
                                  this_module(), this);
  // WM_NCCREATE has already stored `window` in window_, so a later throw destroys it with the
  // members.
  if (window == nullptr) {
    throw Failure("EOutOfResources", "Cannot create the window");
  }
  ::SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(ImageList1_[0].get()));
  ::SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(ImageList1_[0].get()));

  // The log and the button must exist before applyDpi, which sets their fonts and moves them.
  memLog_ = std::make_unique<MemoLog>(window, kLogControlId);
  btnServer_ = ::CreateWindowExW(
      0, L"BUTTON", kStart, WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, 0, 0, window,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(kButtonId)), this_module(), nullptr);
  if (btnServer_ == nullptr) {
    throw Failure("EOutOfResources", "Cannot create the button");
  }
  // applyDpi resizes the window, which sends WM_SIZE; that now finds memLog_ and lays out the
  // children.
  applyDpi(window_dpi(window));

  // The id is known only at run time, so handleMessage compares it in its default case.
  taskbarCreatedMessage_ = ::RegisterWindowMessageW(L"TaskbarCreated");
  accept_from_shell(window, taskbarCreatedMessage_);
  accept_from_shell(window, kTrayMessage);
  TrayIcon1_ = std::make_unique<TrayIcon>(window, kTrayMessage, ImageList1_[0].get(), kCaption);
  // Neither timer ticks before the message loop dispatches WM_TIMER.
  trayAnimation_ = std::make_unique<WindowTimer>(window, kTrayAnimationId, kTrayAnimationInterval);
  Timer1_ = std::make_unique<WindowTimer>(window, kTimer1Id, kTimer1Interval);

  // Each default is filled in only where the caller left the option empty.
  if (!options_.error_box) {
    options_.error_box = [this](const std::string& message) {
      ::MessageBoxW(window_.get(), widen(message).c_str(), kCaption, MB_OK | MB_ICONERROR);
    };
  }
  if (!options_.autostart) {
    options_.autostart = &shell::SetIniciarComWindows;
  }
  if (!options_.closed) {
    // run_message_loop returns this 0 as the exit status.
    options_.closed = [] { ::PostQuitMessage(0); };
  }

  // FormCreate.
  dm_ = std::make_unique<service::TDmMerovan>();
  dm_->setScreenSink(memLog_.get());
  controller_ = std::make_unique<ServerController>(*dm_);
  // The session log's writer reports its own failures to memLog_, from its thread, through show().
  service::set_session_log_failure_sink(memLog_.get());
}

TForm1::~TForm1() {
  // The failure sink is cleared first, so the session log no longer reaches memLog_ while the
  // window goes.
  service::set_session_log_failure_sink(nullptr);
  // The server first: its requests may still log while it drains; then the window.
  stopServer();
  // controller_ holds a reference to *dm_, so it is reset here, before dm_ is destroyed with the
  // members.
  controller_.reset();
  TrayIcon1_.reset();
  trayAnimation_.reset();
  // The timers are killed while window_ still holds the window they belong to.
  Timer1_.reset();
  window_.reset();
}

void TForm1::show() {
  ::ShowWindow(window_.get(), SW_SHOWNORMAL);
  ::UpdateWindow(window_.get());
}

std::string TForm1::btnServerCaption() const {
  return narrow(window_text(btnServer_));
}

void TForm1::SetIniciarComWindows(bool enable) {
  // An empty option means the running executable.
  const auto executable = options_.executable.empty() ? executable_path() : options_.executable;
  options_.autostart(enable, executable);
}

void TForm1::writeAutostartEntry() {
  // Only Failure counts as missing permission; any other exception reaches guarded and the error
  // box.
  try {
    SetIniciarComWindows(true);
  } catch (const Failure&) {
    // Without administrator rights the machine-wide entry cannot be written; the installer
    // writes it (desktop mode) or the program runs as a service instead.
    logTela("Inicialização automática não gravada (sem permissão); fica a cargo do instalador");
  }
}

bool TForm1::PrepareServer(std::int32_t& intPorta, std::string& strStatusDB) {
  return controller_->startup().PrepareServer(intPorta, strStatusDB);
}

void TForm1::logTela(std::string_view text) {
  dm_->HandleLog(text);
}

void TForm1::Timer1Timer() {
  // Stopped before the step, because the error box runs a modal loop that would otherwise dispatch
  // Timer1 again and repeat the start-up.
  Timer1_->stop();
  guarded([this] {
    writeAutostartEntry();
    startOrStop();
  });
}

void TForm1::btnServerClick() {
  guarded([this] { startOrStop(); });
}

void TForm1::startOrStop() {
  if (!controller_->running()) {
    const auto started = controller_->start();
    ::SetWindowTextW(btnServer_, controller_->running() ? kStop : kStart);
    if (started.outcome == StartOutcome::CannotListen) {
      // Shown, and the window stays in sight: the user has something to mend.
      options_.error_box(started.reason);
      return;
    }
    ::ShowWindow(window_.get(), SW_MINIMIZE);
  } else {
    stopServer();
  }
}

// Closing, session end and the destructor all call this, so a closed window reaches it again with
// window_ empty.
void TForm1::stopServer() {
  if (controller_) {
    controller_->stop();
  }
  if (window_) {  // the button went with a closed window
    ::SetWindowTextW(btnServer_, kStart);
  }
}

// Only std::exception is caught; its what() goes to the error box as UTF-8, and the step reports
// false.
bool TForm1::guarded(const std::function<void()>& step) {
  try {
    step();
    return true;
  } catch (const std::exception& failure) {
    options_.error_box(failure.what());
  }
  return false;
}

void TForm1::TrayIcon1DblClick() {
  // The window may be hidden as well as minimised; both are undone, and the log is repainted
  // before the window comes to the front.
  HWND window = window_.get();
  ::ShowWindow(window, SW_RESTORE);
  ::ShowWindow(window, SW_SHOW);
  ::UpdateWindow(window);
  ::ShowWindow(memLog_->handle(), SW_SHOW);
  ::InvalidateRect(memLog_->handle(), nullptr, TRUE);
  ::UpdateWindow(memLog_->handle());
  ::SetForegroundWindow(window);
}

void TForm1::ApplicationEvents1Minimize() {
  // Without a tray icon the window stays minimised on the taskbar, where it can still be reached.
  if (trayAvailable()) {
    ::ShowWindow(window_.get(), SW_HIDE);
  }
}

bool TForm1::trayAvailable() const {
  // An explicit option wins; otherwise the answer is false once the tray icon has been dropped.
  return options_.tray_available.value_or(TrayIcon1_ && TrayIcon1_->shown());
}

void TForm1::animateTray() {
  // Alternates 0, 1, 0, ... to pick the picture.
  trayPhase_ = 1 - trayPhase_;
  TrayIcon1_->setIcon(ImageList1_[static_cast<std::size_t>(trayPhase_)].get());
}

int TForm1::scaled(int pixels) const noexcept {
  // MulDiv rounds; for example, 116 at 144 DPI gives 174.
  return ::MulDiv(pixels, static_cast<int>(dpi_), USER_DEFAULT_SCREEN_DPI);
}

void TForm1::applyDpi(UINT dpi) {
  dpi_ = dpi;
  formFont_ = make_font(L"Tahoma", scaled(12), FW_BOLD);
  logFont_ = make_font(L"Courier New", scaled(11), FW_NORMAL);
  set_font(btnServer_, formFont_.get());
  set_font(memLog_->handle(), logFont_.get());

  // At 144 DPI, the 621 x 236 client becomes 932 x 354 before the frame is added.
  const RECT frame = window_frame(scaled(kClientWidth), scaled(kClientHeight), dpi);
  ::SetWindowPos(window_.get(), nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // Called directly as well, because SetWindowPos sends no WM_SIZE when the size does not change.
  layout();
}

void TForm1::layout() {
  RECT client{};
  ::GetClientRect(window_.get(), &client);
  ::MoveWindow(memLog_->handle(), 0, 0, client.right, client.bottom, TRUE);
  const int buttonWidth = scaled(kButtonWidth);
  ::MoveWindow(btnServer_, client.right - scaled(kButtonRightGap) - buttonWidth, scaled(kButtonTop),
               buttonWidth, scaled(kButtonHeight), TRUE);
}

LRESULT CALLBACK TForm1::windowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // WM_NCCREATE carries the `this` passed to CreateWindowExW; the few messages that come before it
  // go to DefWindowProcW.
  if (message == WM_NCCREATE) {
    auto* creating = static_cast<TForm1*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creating));
    creating->window_.reset(window);
  }
  auto* form = reinterpret_cast<TForm1*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (form == nullptr) {
    return ::DefWindowProcW(window, message, wparam, lparam);
  }
  // WM_NCDESTROY is the window's last message. release() keeps the WindowDeleter from destroying
  // the window a second time, and handle() reads null afterwards.
  if (message == WM_NCDESTROY) {
    ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    static_cast<void>(form->window_.release());
    return ::DefWindowProcW(window, message, wparam, lparam);
  }
  return form->handleMessage(window, message, wparam, lparam);
}

LRESULT TForm1::handleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case kShowQueuedMessage:
      memLog_->showQueued();
      return 0;
    case WM_TIMER:
      onTimer(wparam);
      return 0;
    case kTrayMessage:
      onTrayNotification(lparam);
      return 0;
    case WM_COMMAND:
      if (LOWORD(wparam) == kButtonId && HIWORD(wparam) == BN_CLICKED) {
        btnServerClick();
        return 0;
      }
      break;
    case WM_SIZE:
      // Hiding is posted rather than done inside the minimise, as kHideMinimisedMessage explains.
      if (wparam == SIZE_MINIMIZED) {
        ::PostMessageW(window, kHideMinimisedMessage, 0, 0);
      } else if (memLog_) {
        layout();
      }
      return 0;
    case kHideMinimisedMessage:
      // The window may have been restored before the posted message arrived.
      if (::IsIconic(window)) {
        ApplicationEvents1Minimize();
      }
      return 0;
    case WM_CTLCOLORSTATIC:  // a read-only EDIT asks here, not with WM_CTLCOLOREDIT
      if (memLog_ && reinterpret_cast<HWND>(lparam) == memLog_->handle()) {
        return colourLog(reinterpret_cast<HDC>(wparam));
      }
      break;
    case WM_DPICHANGED:
      // HIWORD holds the new Y DPI, and lparam points to the rectangle Windows suggests.
      onDpiChanged(HIWORD(wparam), *reinterpret_cast<const RECT*>(lparam));
      return 0;
    case WM_CLOSE:
      // Answered here instead of DefWindowProcW, so the window is destroyed only after the server
      // has stopped.
      onClose();
      return 0;
    case WM_ENDSESSION:
      // A wparam of FALSE means the session goes on.
      if (wparam != FALSE) {
        onSessionEnd();
      }
      return 0;
    default:
      // A failed registration leaves 0, which must not match; TrayIcon1_ is null once the window
      // has closed.
      if (message == taskbarCreatedMessage_ && message != 0 && TrayIcon1_) {
        TrayIcon1_->addAgain();
        if (::IsIconic(window)) {
          // The shell is back, so a window that stayed minimised for lack of a tray can now hide.
          ApplicationEvents1Minimize();
        }
        return 0;
      }
      break;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

void TForm1::onTimer(UINT_PTR id) {
  if (id == kTimer1Id) {
    Timer1Timer();
  } else if (id == kTrayAnimationId) {
    animateTray();
  }
}

void TForm1::onTrayNotification(LPARAM mouse_message) {
  if (static_cast<UINT>(mouse_message) == WM_LBUTTONDBLCLK) {
    TrayIcon1DblClick();
  }
}

LRESULT TForm1::colourLog(HDC dc) {
  ::SetTextColor(dc, kLogText);
  ::SetBkColor(dc, kLogBackground);
  // The control paints its background with this brush; logBackground_ keeps it alive for the whole
  // life of the form.
  return reinterpret_cast<LRESULT>(logBackground_.get());
}

void TForm1::onDpiChanged(UINT dpi, const RECT& suggested) {
  // applyDpi sizes the window from the scaled client area; the suggested rectangle then sets its
  // final position and size.
  applyDpi(dpi);
  ::SetWindowPos(window_.get(), nullptr, suggested.left, suggested.top,
                 suggested.right - suggested.left, suggested.bottom - suggested.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm1::onSessionEnd() {
  // Windows ends the process once this message is answered, without a message loop to
  // return to: what closing would do after the loop happens here.
  stopServer();
  TrayIcon1_.reset();
  service::flush_session_log();
}

void TForm1::onClose() {
  stopServer();
  TrayIcon1_.reset();
  trayAnimation_->stop();
  // window_ is already empty while DestroyWindow runs, which is why handleMessage receives the
  // handle as an argument.
  window_.reset();
  // Called last, after the server has stopped and the window is gone.
  options_.closed();
}

}  // namespace merovan::shell::win32
