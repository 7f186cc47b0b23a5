#pragma once
// The main window "Servidor Merovan": the log, the tray icon and the one-shot start-up step.
// A moment after the message loop starts, the window writes the autostart entry, reads the
// port, checks the database, starts the HTTP server and hides behind the animated tray icon.
// Closing the window stops the server. Everything here runs on the thread that created the
// window, which must run a message loop.
#include <windows.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/http/server.hpp"
#include "service/data_module.hpp"
#include "shell/server_controller.hpp"
#include "shell/win32/handles.hpp"
#include "shell/win32/memo_log.hpp"
#include "shell/win32/tray_icon.hpp"

namespace merovan::shell::win32 {

// What the window takes from its surroundings; the defaults are the real ones.
struct TForm1Options {
  // Shows a failure (UTF-8) to the user; default: a modal error box.
  std::function<void(const std::string& message)> error_box;
  // Whether a notification area exists; default: whether the shell took the tray icon. Without
  // one, minimising leaves the window minimised instead of hiding it, so it can be reached.
  std::optional<bool> tray_available;
  // The executable the autostart entry starts; default: the running one.
  std::filesystem::path executable;
  // Writes (true) or removes (false) the autostart entry for an executable, throwing
  // merovan::Failure when it cannot; default: the machine-wide Run value (shell/autostart.hpp).
  std::function<void(bool enable, const std::filesystem::path& executable)> autostart;
  // Called once the window is closed and the server stopped; default: ends the message loop.
  std::function<void()> closed;
};

class TForm1 {
 public:
  static constexpr int kClientWidth = 621;
  static constexpr int kClientHeight = 236;
  static constexpr UINT kTimer1Interval = 10;          // ms
  static constexpr UINT kTrayAnimationInterval = 500;  // ms

  // FormCreate: creates the window (not shown yet), its components and the window's data
  // module with memLog as its screen sink. Throws merovan::Failure when Win32 refuses.
  explicit TForm1(TForm1Options options = {});
  // Stops the server and destroys the window if closing did not.
  ~TForm1();
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  // Shows the window in its normal state, as the program does at launch.
  void show();
  // Null once the window has been closed.
  HWND handle() const noexcept { return window_.get(); }

  MemoLog& memLog() noexcept { return *memLog_; }
  HWND btnServer() const noexcept { return btnServer_; }
  std::string btnServerCaption() const;
  const WindowTimer& Timer1() const noexcept { return *Timer1_; }
  // The two pictures the tray icon takes turns with, and which one it shows now.
  const std::array<UniqueIcon, 2>& ImageList1() const noexcept { return ImageList1_; }
  int trayPhase() const noexcept { return trayPhase_; }
  const TrayIcon& TrayIcon1() const noexcept { return *TrayIcon1_; }

  service::TDmMerovan& dm() noexcept { return *dm_; }
  // The running server, or null.
  const api::http::HttpServer* server() const noexcept { return controller_->server(); }
  // Whether requests were still running when the server stopped and were left behind.
  bool requestsLeftRunning() const noexcept { return controller_->requestsAbandoned(); }

  // Writes (true) or removes (false) the autostart entry. Throws merovan::Failure.
  void SetIniciarComWindows(bool enable);
  // Writes the autostart entry when this account may; otherwise says once in the log that
  // the entry is left to the installer.
  void writeAutostartEntry();
  // Reads the port and checks the database, logging each step; true when both are good.
  bool PrepareServer(std::int32_t& intPorta, std::string& strStatusDB);
  // Every log line of the window goes through the data module's session log.
  void logTela(std::string_view text);

  void Timer1Timer();
  // The button's click: starts the server when it reads "Iniciar", stops it otherwise.
  void btnServerClick();
  void TrayIcon1DblClick();
  void ApplicationEvents1Minimize();

 private:
  static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  // `window` is this form's window, passed along because window_ is already empty while the
  // window is being destroyed.
  LRESULT handleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void onTimer(UINT_PTR id);
  void onTrayNotification(LPARAM mouse_message);
  void onClose();
  void onSessionEnd();
  void onDpiChanged(UINT dpi, const RECT& suggested);
  LRESULT colourLog(HDC dc);

  void applyDpi(UINT dpi);
  void layout();
  int scaled(int pixels) const noexcept;
  void startOrStop();
  void stopServer();
  void animateTray();
  bool trayAvailable() const;
  // Runs a step of the window; a failure goes to the error box, as an unhandled exception of
  // an event handler would.
  bool guarded(const std::function<void()>& step);

  TForm1Options options_;
  UINT dpi_ = USER_DEFAULT_SCREEN_DPI;
  UINT taskbarCreatedMessage_ = 0;
  UniqueBrush logBackground_;
  UniqueFont formFont_;
  UniqueFont logFont_;
  std::array<UniqueIcon, 2> ImageList1_;
  UniqueWindow window_;
  // Children of window_, destroyed with it.
  std::unique_ptr<MemoLog> memLog_;
  HWND btnServer_ = nullptr;
  std::unique_ptr<WindowTimer> Timer1_;
  std::unique_ptr<WindowTimer> trayAnimation_;
  std::unique_ptr<TrayIcon> TrayIcon1_;
  int trayPhase_ = 0;

  std::unique_ptr<service::TDmMerovan> dm_;
  std::unique_ptr<ServerController> controller_;
};

}  // namespace merovan::shell::win32
