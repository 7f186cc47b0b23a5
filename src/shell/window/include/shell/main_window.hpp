#pragma once
// The main window "Servidor Merovan": the log, the tray icon and the one-shot start-up step.
// A moment after the event loop starts, the window writes the autostart entry, reads the port,
// checks the database, starts the HTTP server and hides behind the animated tray icon. Closing
// the window stops the server. Everything here runs on the window's thread.
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <QWidget>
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
#include "shell/memo_log.hpp"
#include "shell/server_controller.hpp"

class QPushButton;
class QTimer;

namespace merovan::shell {

// What the window takes from its surroundings; the defaults are the real ones.
struct TForm1Options {
  // Shows a failure to the user; default: a modal error box.
  std::function<void(const QString& message)> error_box;
  // Whether a notification area exists; default: asks the platform. Without one, minimising
  // leaves the window minimised instead of hiding it, so it can still be reached.
  std::optional<bool> tray_available;
  // The executable the autostart entry starts; default: the running one.
  std::filesystem::path executable;
};

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kClientWidth = 621;
  static constexpr int kClientHeight = 236;
  static constexpr int kTimer1Interval = 10;          // ms
  static constexpr int kTrayAnimationInterval = 500;  // ms

  // FormCreate: creates the window's data module with memLog as its screen sink.
  explicit TForm1(TForm1Options options = {}, QWidget* parent = nullptr);
  ~TForm1() override;

  // The components, named as the ERP side knows them; owned by the window.
  MemoLog* memLog = nullptr;
  QPushButton* btnServer = nullptr;
  QTimer* Timer1 = nullptr;
  QSystemTrayIcon* TrayIcon1 = nullptr;
  QTimer* trayAnimation = nullptr;
  std::array<QPixmap, 2> ImageList1;

  service::TDmMerovan& dm() noexcept { return *dm_; }
  // The running server, or null.
  const api::http::HttpServer* server() const noexcept { return controller_->server(); }
  // Whether requests were still running when the server stopped and were left behind.
  bool requestsLeftRunning() const noexcept { return controller_->requestsAbandoned(); }
  // Which of the two pictures the tray shows now.
  int trayPhase() const noexcept { return trayPhase_; }

  // Writes (true) or removes (false) the autostart entry. Throws merovan::Failure.
  void SetIniciarComWindows(bool enable);
  // Reads the port and checks the database, logging each step; true when both are good.
  bool PrepareServer(std::int32_t& intPorta, std::string& strStatusDB);
  // Every log line of the window goes through the data module's session log.
  void logTela(std::string_view text);

 signals:
  // The window was closed: the server has stopped and the program should end.
  void closed();

 public slots:
  void Timer1Timer();
  // The button's click: starts the server when it reads "Iniciar", stops it otherwise.
  void btnServerClick();
  void TrayIcon1DblClick();
  void ApplicationEvents1Minimize();

 protected:
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void startOrStop();
  void TrayIcon1Activated(QSystemTrayIcon::ActivationReason reason);
  void animateTray();
  // Runs a step of the window; a failure goes to the error box, as an unhandled exception of
  // an event handler would.
  bool guarded(const std::function<void()>& step);

  TForm1Options options_;
  // Shows on the log control, from any thread, what the session log's writer reports.
  class GuiThreadSink final : public service::ScreenSink {
   public:
    explicit GuiThreadSink(MemoLog* log) : log_(log) {}
    void show(std::string_view entry) noexcept override;

   private:
    QPointer<MemoLog> log_;
  };
  std::unique_ptr<GuiThreadSink> logFailures_;
  std::unique_ptr<service::TDmMerovan> dm_;
  std::unique_ptr<ServerController> controller_;
  int trayPhase_ = 0;
};

}  // namespace merovan::shell
