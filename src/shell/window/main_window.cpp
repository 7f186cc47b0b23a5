/*
 * Builds the window's widgets, timers and tray icon in code, then creates the data module and the
 * server controller, and registers the session log's failure sink. Timer1 fires once the event
 * loop runs and stops itself. It then writes the autostart entry and starts the server, and the
 * window minimises. Each step that may throw runs through guarded, so its failure reaches the
 * error box instead of the event loop. Closing the window stops the server before closed is
 * emitted.
 */
#include "shell/main_window.hpp"

#include <QCloseEvent>
#include <QFont>
#include <QIcon>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimer>
#include <QWindowStateChangeEvent>
#include <exception>

#include "service/session_log.hpp"
#include "shell/autostart.hpp"
#include "shell/tray_pictures.hpp"

namespace merovan::shell {

namespace {

constexpr const char* kCaption = "Servidor Merovan";
constexpr const char* kStart = "Iniciar";
constexpr const char* kStop = "Parar";

// btnServer: 116 x 49 at 497, 8, anchored to the top right of the client area.
constexpr int kButtonWidth = 116;
constexpr int kButtonHeight = 49;
constexpr int kButtonTop = 8;
// This is the right-hand gap that resizes keep: 621 - 497 - 116 = 8 pixels.
constexpr int kButtonRightGap = TForm1::kClientWidth - 497 - kButtonWidth;

}  // namespace

TForm1::TForm1(TForm1Options options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
  setObjectName("Form1");
  setWindowTitle(kCaption);
  QFont formFont("Tahoma");
  formFont.setBold(true);
  formFont.setPixelSize(12);
  setFont(formFont);
  resize(kClientWidth, kClientHeight);

  memLog = new MemoLog(this);
  memLog->setGeometry(0, 0, kClientWidth, kClientHeight);

  btnServer = new QPushButton(kStart, this);
  btnServer->setObjectName("btnServer");
  btnServer->setGeometry(497, kButtonTop, kButtonWidth, kButtonHeight);
  btnServer->hide();
  connect(btnServer, &QPushButton::clicked, this, &TForm1::btnServerClick);

  ImageList1 = {tray_picture(0), tray_picture(1)};
  setWindowIcon(QIcon(ImageList1[0]));
  TrayIcon1 = new QSystemTrayIcon(QIcon(ImageList1[0]), this);
  TrayIcon1->setObjectName("TrayIcon1");
  TrayIcon1->setToolTip(kCaption);
  connect(TrayIcon1, &QSystemTrayIcon::activated, this, &TForm1::TrayIcon1Activated);
  TrayIcon1->show();
  trayAnimation = new QTimer(this);
  trayAnimation->setInterval(kTrayAnimationInterval);
  connect(trayAnimation, &QTimer::timeout, this, &TForm1::animateTray);
  trayAnimation->start();

  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setInterval(kTimer1Interval);
  connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
  Timer1->start();

  if (!options_.error_box) {
    options_.error_box = [this](const QString& message) {
      QMessageBox::critical(this, windowTitle(), message);
    };
  }
  if (!options_.tray_available) {
    options_.tray_available = QSystemTrayIcon::isSystemTrayAvailable();
  }

  // FormCreate.
  dm_ = std::make_unique<service::TDmMerovan>();
  // memLog takes the data module's lines directly on this thread. The session log writer's
  // failures go through GuiThreadSink instead.
  dm_->setScreenSink(memLog);
  controller_ = std::make_unique<ServerController>(*dm_);
  logFailures_ = std::make_unique<GuiThreadSink>(memLog);
  service::set_session_log_failure_sink(logFailures_.get());
}

void TForm1::GuiThreadSink::show(std::string_view entry) noexcept {
  if (!log_) {
    return;
  }
  // The entry is copied because the view dies when show returns. The QPointer is checked again
  // when the queued call runs, because the control may be gone by then.
  QMetaObject::invokeMethod(
      log_.data(),
      [log = log_, text = std::string(entry)] {
        if (log) {
          log->show(text);
        }
      },
      Qt::QueuedConnection);
}

TForm1::~TForm1() {
  // It is unregistered first, so the writer can no longer reach a sink that is about to be
  // destroyed.
  service::set_session_log_failure_sink(nullptr);
  // The server first: its requests may still log while it drains; then the data module.
  controller_.reset();
  dm_.reset();
}

void TForm1::SetIniciarComWindows(bool enable) {
  const auto executable = options_.executable.empty() ? executable_path() : options_.executable;
  shell::SetIniciarComWindows(enable, executable);
}

bool TForm1::PrepareServer(std::int32_t& intPorta, std::string& strStatusDB) {
  return controller_->startup().PrepareServer(intPorta, strStatusDB);
}

void TForm1::logTela(std::string_view text) {
  dm_->HandleLog(text);
}

void TForm1::Timer1Timer() {
  // The timer is stopped before the work, so start-up runs once even when the step throws or a
  // modal box spins a nested event loop.
  Timer1->stop();
  guarded([this] {
    SetIniciarComWindows(true);
    startOrStop();
  });
}

void TForm1::btnServerClick() {
  guarded([this] { startOrStop(); });
}

void TForm1::startOrStop() {
  // The choice follows the controller's state, not the button text. The text is set from
  // running(), so a failed start leaves "Iniciar".
  if (!controller_->running()) {
    const auto started = controller_->start();
    btnServer->setText(controller_->running() ? kStop : kStart);
    if (started.outcome == StartOutcome::CannotListen) {
      // Shown, and the window stays in sight: the user has something to mend.
      options_.error_box(QString::fromStdString(started.reason));
      return;
    }
    // Every outcome other than CannotListen minimises. changeEvent then hides the window when a
    // tray exists.
    showMinimized();
  } else {
    controller_->stop();
    btnServer->setText(kStart);
  }
}

bool TForm1::guarded(const std::function<void()>& step) {
  try {
    step();
    return true;
  } catch (const std::exception& failure) {
    // Only std::exception is caught. Its text is shown as UTF-8, and false tells the caller that
    // the step failed.
    options_.error_box(QString::fromUtf8(failure.what()));
  }
  return false;
}

void TForm1::TrayIcon1Activated(QSystemTrayIcon::ActivationReason reason) {
#ifdef Q_OS_WIN
  const bool restore = reason == QSystemTrayIcon::DoubleClick;
#else
  // Status-notifier hosts on Linux report a click as Trigger and never a double click.
  const bool restore = reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger;
#endif
  if (restore) {
    TrayIcon1DblClick();
  }
}

void TForm1::TrayIcon1DblClick() {
  // Only the minimised bit is cleared, so other bits such as maximised survive the restore.
  setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  showNormal();
  setVisible(true);
  repaint();
  memLog->setVisible(true);
  memLog->repaint();
  raise();
  activateWindow();
}

void TForm1::ApplicationEvents1Minimize() {
  // No check is needed here, because the constructor always fills tray_available.
  if (*options_.tray_available) {
    hide();
  }
}

void TForm1::animateTray() {
  trayPhase_ = 1 - trayPhase_;
  TrayIcon1->setIcon(QIcon(ImageList1[static_cast<std::size_t>(trayPhase_)]));
}

void TForm1::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange && isMinimized()) {
    // Hiding inside the state change confuses some window managers; do it right after.
    QTimer::singleShot(0, this, [this] {
      if (isMinimized()) {
        ApplicationEvents1Minimize();
      }
    });
  }
}

void TForm1::closeEvent(QCloseEvent* event) {
  controller_->stop();
  TrayIcon1->hide();
  event->accept();
  emit closed();
}

void TForm1::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // For example, a width of 800 places the button at 800 - 8 - 116 = 676.
  memLog->setGeometry(rect());
  btnServer->move(width() - kButtonRightGap - kButtonWidth, kButtonTop);
}

}  // namespace merovan::shell
