/*
 * Checks the Qt main window: the log and outcome of its start-up step for a good start and for
 * each kind of failure, the HTTP answer of the started server, the autostart entry it writes,
 * hiding into the tray and restoring, the alternating tray pictures and the fixed look of the
 * window. Each test writes merovan.ini into a temporary program folder, builds a TForm1, shows it
 * and lets the event loop run until Timer1 stops, which marks the one-shot start-up step.
 * Autostart entries are sent to a folder inside the temporary one, and error boxes are caught in
 * `errors_`. The last test saves pictures of the window and the tray icons rather than checking
 * pixels.
 */
#include "shell/main_window.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "api/http/security.hpp"
#include "base/text.hpp"
#include "qt_app.hpp"
#include "shell/autostart.hpp"
#include "shell/tray_pictures.hpp"
#include "support/temp_program_dir.hpp"

namespace merovan::shell {
namespace {

using merovan::testing::read_file;
using merovan::testing::TempProgramDir;

// The fixed lines the start-up step logs, expected newest on top, with the port check at the
// bottom.
constexpr const char* kCheckingPort = "Checando a porta do server...";
constexpr const char* kCheckingDatabase = "Checando conexão com o banco de dados...";
constexpr const char* kConfigOk = "Parametros de configurações OK!";
constexpr const char* kCheckConfig = "Verifique o arquivo de configurações merovan.ini";

#ifdef MEROVAN_ERP_DEMO
// Set at compile time from MEROVAN_ERP_DEMO, which also holds the tool's path, so tests can skip
// with a message rather than fail.
constexpr bool kDemoToolBuilt = true;
#else
constexpr bool kDemoToolBuilt = false;
#endif

// A listening IPv4 socket on a port of the kernel's choosing; closed when destroyed.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // Port 0 asks the kernel to choose; getsockname reads the choice back.
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(fd_, 1) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "cannot listen";
    }
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { close(); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int port() const noexcept { return port_; }
  // Lets a test release the port early; setting `fd_` to -1 makes the destructor's later call do
  // nothing.
  void close() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A port nobody listens on right now.
int free_port() {
  // The listener closes on return, so the port is known to be free only at that moment.
  Listener listener;
  return listener.port();
}

// The status line of GET /v1/accounts/validartoken on 127.0.0.1, or "" when nothing answers.
std::string online_status_line(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
    const std::string request =
        "GET /v1/accounts/validartoken HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[4096];
    for (ssize_t got; (got = ::recv(fd, buffer, sizeof(buffer), 0)) > 0;) {
      reply.append(buffer, static_cast<std::size_t>(got));
    }
  }
  ::close(fd);
  // Keeps the status line only; with no CRLF, npos keeps the whole reply, so no answer gives "".
  return reply.substr(0, reply.find("\r\n"));
}

std::string server_line(const std::string& server) {
  return "SERVER=" + base64_encode(server) + "\n";
}

class WindowTest : public ::testing::Test {
 protected:
  WindowTest() {
    // Creates the application object before any widget is made, then sends autostart entries into
    // `autostart_`, where the good-start test reads the entry back.
    merovan::testing::qt_app();
    set_autostart_folder_for_testing(autostart_);
  }
  // Runs before the members are destroyed, so the folder is pointed away from `autostart_` while
  // `temp_` still exists.
  ~WindowTest() override { set_autostart_folder_for_testing(temp_.path() / "unused"); }

  // "merovan-demo.db" in the program folder, made by the demo tool when this build has it.
  void make_demo_database() {
#ifdef MEROVAN_ERP_DEMO
    const auto database = temp_.path() / "merovan-demo.db";
    // "> /dev/null" drops the tool's output; std::system must return 0 and the database file must
    // exist.
    const std::string command =
        std::string("\"") + MEROVAN_ERP_DEMO + "\" \"" + database.string() + "\" > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_TRUE(std::filesystem::exists(database));
#endif
  }

  std::unique_ptr<TForm1> make_form(bool tray_available = true) {
    TForm1Options options;
    options.error_box = [this](const QString& message) { errors_.push_back(message); };
    options.tray_available = tray_available;
    return std::make_unique<TForm1>(std::move(options));
  }

  // Shows the window and lets the event loop run the one-shot start-up step.
  static void launch(TForm1& form) {
    form.show();
    // qWaitFor runs the event loop until Timer1 has stopped or 5 s pass.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form.Timer1->isActive(); }, 5000));
    QTest::qWait(50);  // the hiding that follows the minimise
  }

  TempProgramDir temp_;
  // Declared after `temp_` because its initialiser uses `temp_`'s path.
  std::filesystem::path autostart_ = temp_.path() / "autostart";
  std::vector<QString> errors_;
};

TEST_F(WindowTest, GoodStartLogsFourLinesServesHidesAndStopsOnClose) {
  if (!kDemoToolBuilt) {
    GTEST_SKIP() << "this build has no demo ERP tool";
  }
  make_demo_database();
  const int port = free_port();
  temp_.write_config("[SERVER]\nPORT=" + std::to_string(port) + "\n" +
                     server_line("sqlite:merovan-demo.db"));

  auto form = make_form();
  // The spy is attached before launch, so its count covers every emission of `closed` during the
  // test.
  QSignalSpy closed(form.get(), &TForm1::closed);
  launch(*form);

  EXPECT_TRUE(errors_.empty()) << errors_.front().toStdString();
  EXPECT_EQ(form->memLog->lines(),
            (QStringList{QString::fromUtf8(merovan::api::http::token_start_line().c_str()),
                         QString("Servidor iniciado na porta %1").arg(port), kConfigOk,
                         kCheckingDatabase, kCheckingPort}));
  EXPECT_EQ(online_status_line(port), "HTTP/1.1 200 OK");
  EXPECT_EQ(form->btnServer->text(), "Parar");
  EXPECT_FALSE(form->isVisible());
  EXPECT_TRUE(form->isMinimized());

  // The autostart entry starts this very executable.
  const std::string entry = read_file(autostart_ / "MerovanSync.desktop");
  // The Exec line must quote the path of the running executable and end right after it.
  EXPECT_NE(entry.find("Exec=\"" + executable_path().string() + "\"\n"), std::string::npos);

  // close() handles the close before it returns: `closed` fires once, the server is gone and the
  // port no longer answers.
  form->close();
  EXPECT_EQ(closed.count(), 1);
  EXPECT_EQ(form->server(), nullptr);
  EXPECT_EQ(online_status_line(port), "");
}

TEST_F(WindowTest, StartFailuresAreLoggedOrShownAsTheyHappen) {
  // Does nothing in a build without the demo tool; the cases that need the database are then
  // skipped.
  make_demo_database();
  Listener busy;
  const std::string demo = server_line("sqlite:merovan-demo.db");
  // No SERVER key: the connection gets an empty server and cannot open.
  const std::string no_database;
  std::string database_message;
  {
    temp_.write_config("");
    service::TDmMerovan probe;
    ASSERT_FALSE(probe.StatusDB(database_message));
    ASSERT_FALSE(database_message.empty());
  }

  struct Case {
    const char* name;
    bool needs_demo;
    std::string ini;
    bool block_autostart;
    QStringList lines;  // the whole log, newest on top
    QString error;      // shown in the error box; empty when none
    bool hidden;
  };
  // A PORT that is not an integer ends like a missing one. The "*" error accepts any single error
  // box. The autostart case expects an empty log and an exact error text, so that start stops
  // before any check is logged.
  const std::vector<Case> cases = {
      {"no port, database answers",
       true,
       "[SERVER]\n" + demo,
       false,
       {"", kCheckConfig, kCheckingDatabase, kCheckingPort},
       "",
       true},
      {"port not an integer",
       true,
       "[SERVER]\nPORT=abc\n" + demo,
       false,
       {"", kCheckConfig, kCheckingDatabase, kCheckingPort},
       "",
       true},
      {"database unreachable",
       false,
       "[SERVER]\nPORT=" + std::to_string(free_port()) + "\n",
       false,
       {QString::fromStdString(database_message), kCheckConfig, kCheckingDatabase, kCheckingPort},
       "",
       true},
      {"port in use",
       true,
       "[SERVER]\nPORT=" + std::to_string(busy.port()) + "\n" + demo,
       false,
       {kConfigOk, kCheckingDatabase, kCheckingPort},
       "*",
       false},
      {"autostart entry not writable",
       false,
       "[SERVER]\nPORT=9000\n" + demo,
       true,
       {},
       "Failed to set data for 'MerovanSync'",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_demo && !kDemoToolBuilt) {
      std::cout << "skipped without the demo ERP tool: " << c.name << '\n';
      continue;
    }
    temp_.write_config(c.ini);
    // To block autostart, the folder is pointed at the config file, which is not a folder.
    set_autostart_folder_for_testing(c.block_autostart ? temp_.path() / "merovan.ini" : autostart_);
    errors_.clear();
    auto form = make_form();
    launch(*form);

    EXPECT_EQ(form->memLog->lines(), c.lines);
    EXPECT_EQ(form->server(), nullptr);
    EXPECT_EQ(form->btnServer->text(), "Iniciar");
    EXPECT_EQ(form->isVisible(), !c.hidden);
    if (c.error.isEmpty()) {
      EXPECT_TRUE(errors_.empty());
    } else {
      ASSERT_EQ(errors_.size(), 1u);
      if (c.error != "*") {
        EXPECT_EQ(errors_.front(), c.error);
      }
    }
  }
}

TEST_F(WindowTest, MinimiseHidesIntoTheTrayAndDoubleClickRestores) {
  temp_.write_config("");
  auto form = make_form(true);
  launch(*form);
  ASSERT_FALSE(form->isVisible());

  // Emitting `activated` with DoubleClick runs the same handler a double-click on the icon does.
  emit form->TrayIcon1->activated(QSystemTrayIcon::DoubleClick);
  EXPECT_TRUE(form->isVisible());
  EXPECT_FALSE(form->isMinimized());
  EXPECT_TRUE(form->memLog->isVisible());
  EXPECT_EQ(form->memLog->lines().size(), 4);

  // Minimising again hides it again, and it comes back again.
  form->showMinimized();
  // The hide follows the minimise through the event loop, so the test waits for it.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !form->isVisible(); }, 2000));
  emit form->TrayIcon1->activated(QSystemTrayIcon::DoubleClick);
  EXPECT_TRUE(form->isVisible());
  EXPECT_FALSE(form->isMinimized());
}

TEST_F(WindowTest, WithoutANotificationAreaMinimiseKeepsTheWindowReachable) {
  temp_.write_config("");
  auto form = make_form(false);
  launch(*form);
  // The extra wait lets any deferred hide run before visibility is checked.
  QTest::qWait(50);
  EXPECT_TRUE(form->isVisible());
  EXPECT_TRUE(form->isMinimized());
}

TEST_F(WindowTest, TrayIconAlternatesItsTwoPicturesEveryHalfSecond) {
  temp_.write_config("");
  auto form = make_form();
  ASSERT_EQ(form->ImageList1.size(), 2u);
  for (const auto& picture : form->ImageList1) {
    EXPECT_EQ(picture.size(), QSize(16, 16));
  }
  EXPECT_NE(form->ImageList1[0].toImage(), form->ImageList1[1].toImage());
  EXPECT_TRUE(form->TrayIcon1->isVisible());

  const int first = form->trayPhase();
  // One full cycle, each half within 1.5 s; after it, the icon must show the picture of the phase
  // it started in.
  EXPECT_TRUE(QTest::qWaitFor([&] { return form->trayPhase() != first; }, 1500));
  EXPECT_TRUE(QTest::qWaitFor([&] { return form->trayPhase() == first; }, 1500));
  EXPECT_EQ(form->TrayIcon1->icon().pixmap(16, 16).toImage(),
            form->ImageList1[static_cast<std::size_t>(first)].toImage());
}

TEST_F(WindowTest, WindowLooksAsTheErpSideKnowsIt) {
  temp_.write_config("");
  auto form = make_form();
  EXPECT_EQ(form->windowTitle(), "Servidor Merovan");
  EXPECT_EQ(form->size(), QSize(621, 236));
  // The log fills the whole client rectangle of the window.
  EXPECT_EQ(form->memLog->geometry(), form->rect());
  const QPalette colours = form->memLog->palette();
  EXPECT_EQ(colours.color(QPalette::Base), QColor(44, 44, 44));
  EXPECT_EQ(colours.color(QPalette::Text), QColor(0, 255, 0));
  EXPECT_EQ(form->memLog->font().pixelSize(), 11);
  EXPECT_EQ(form->memLog->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(form->memLog->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(form->btnServer->text(), "Iniciar");
  EXPECT_TRUE(form->btnServer->isHidden());
  // The button keeps its geometry even while hidden.
  EXPECT_EQ(form->btnServer->geometry(), QRect(497, 8, 116, 49));
  EXPECT_EQ(form->Timer1->interval(), 10);
  EXPECT_TRUE(form->Timer1->isActive());
}

// Not a check of pixels: a picture of the window after a start, for people to look at.
TEST_F(WindowTest, SavesAScreenshotOfTheWindow) {
  make_demo_database();
  temp_.write_config("[SERVER]\nPORT=" + std::to_string(free_port()) + "\n" +
                     (kDemoToolBuilt ? server_line("sqlite:merovan-demo.db") : ""));
  auto form = make_form();
  launch(*form);
  // Restores the window hidden by the start, and the short wait lets it paint before the grab.
  emit form->TrayIcon1->activated(QSystemTrayIcon::DoubleClick);
  QTest::qWait(20);

  const std::filesystem::path folder = MEROVAN_SCREENSHOT_DIR;
  const QImage window = form->grab().toImage();
  // grab() returns device pixels, so the expected size is the logical 621 × 236 times the pixel
  // ratio.
  EXPECT_EQ(window.size(), QSize(621, 236) * window.devicePixelRatio());
  EXPECT_TRUE(window.save(QString::fromStdString((folder / "window.png").string())));

  // A 40 × 16 white strip: picture 0 at x 0, picture 1 at x 24, leaving an 8-pixel gap between
  // them.
  QImage tray(2 * 16 + 8, 16, QImage::Format_ARGB32);
  tray.fill(Qt::white);
  {
    // The painter lives in its own block, so painting has ended before the image is scaled and
    // saved.
    QPainter painter(&tray);
    painter.drawPixmap(0, 0, tray_picture(0));
    painter.drawPixmap(24, 0, tray_picture(1));
  }
  // Scaled eight times to 320 × 128; the default fast scaling copies pixels, so the icons stay
  // blocky rather than blurred.
  EXPECT_TRUE(tray.scaled(tray.size() * 8)
                  .save(QString::fromStdString((folder / "tray-pictures.png").string())));
}

}  // namespace
}  // namespace merovan::shell
