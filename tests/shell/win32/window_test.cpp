// The Win32 window on its own thread's message loop: the log control's rules, the start-up
// step's outcomes, the tray and the close. Runs on Windows or under Wine.
#include <windows.h>
#include <winsock2.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/http/security.hpp"
#include "base/failure.hpp"
#include "base/text.hpp"
#include "shell/autostart.hpp"
#include "shell/win32/main_window.hpp"
#include "shell/win32/tray_pictures.hpp"
#include "shell/win32/wide_text.hpp"
#include "shell/win32/window_messages.hpp"
#include "support/temp_program_dir.hpp"

namespace merovan::shell::win32 {
namespace {

using namespace std::chrono_literals;
using merovan::testing::TempProgramDir;
using Lines = std::vector<std::string>;

// The four fixed lines the start-up step logs; the tests expect them newest on top, so the port
// check is the bottom line and the outcome of the checks sits above it.
constexpr const char* kCheckingPort = "Checando a porta do server...";
constexpr const char* kCheckingDatabase = "Checando conexão com o banco de dados...";
constexpr const char* kConfigOk = "Parametros de configurações OK!";
constexpr const char* kCheckConfig = "Verifique o arquivo de configurações merovan.ini";

// Runs this thread's messages until `done` holds; false when `timeout` passes first.
template <typename Condition>
bool pump_until(Condition done, std::chrono::milliseconds timeout = 5000ms) {
  // The deadline is taken once, so the whole call is bounded by `timeout` however many messages
  // get dispatched along the way.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    MSG message;
    // Every queued message is handled before `done` is asked, so a state a handler just set, such
    // as the timer stopping, is seen in the same pass.
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    // The condition is tested before the deadline, so a condition that already holds returns true
    // even when the time is up.
    if (done()) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

// The condition never holds, so this dispatches messages for the whole `time`; the false result is
// dropped on purpose.
void pump_for(std::chrono::milliseconds time) {
  pump_until([] { return false; }, time);
}

// Keeps Winsock started for the object's lifetime. Winsock counts start-up and clean-up calls, so
// these pairs may nest, as they do inside Listener and online_status_line.
class Winsock {
 public:
  Winsock() { ::WSAStartup(MAKEWORD(2, 2), &data_); }
  ~Winsock() { ::WSACleanup(); }

 private:
  WSADATA data_{};
};

// A listening IPv4 socket on a port of the system's choosing; closed when destroyed.
class Listener {
 public:
  // `winsock_` is declared before `socket_`, and members are built in declaration order, so
  // WSAStartup has run before this ::socket call.
  Listener() : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // With the port left at 0 by value-initialisation, bind lets the system pick a free port;
    // getsockname then reads back which one.
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    int length = sizeof(address);
    // Any failed step records a non-fatal gtest failure and construction still completes; when
    // bind or getsockname fails, the port stays 0 from the zeroed address.
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(socket_, 1) != 0 ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "cannot listen";
    }
    port_ = ntohs(address.sin_port);
  }
  // The body runs before member destructors, so the socket is closed before `winsock_` calls
  // WSACleanup.
  ~Listener() { ::closesocket(socket_); }
  // A copy would close the same socket a second time.
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int port() const noexcept { return port_; }

 private:
  Winsock winsock_;
  SOCKET socket_;
  int port_ = 0;
};

int free_port() {
  // The temporary Listener is destroyed at the end of the expression, so the port is released
  // again; it is only known to be unused at that moment.
  return Listener().port();
}

// The status line of GET /v1/accounts/validartoken on 127.0.0.1, or "" when nothing answers.
std::string online_status_line(int port) {
  // Keeps Winsock started for the connection made below, however the function returns.
  const Winsock winsock;
  const SOCKET connection = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<u_short>(port));
  std::string reply;
  // When nothing listens on the port, connect fails, `reply` stays empty and the result is "".
  if (::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
    // "Connection: close" makes the server end the stream after its reply, which is what lets the
    // recv loop below reach 0.
    const std::string request =
        "GET /v1/accounts/validartoken HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ::send(connection, request.data(), static_cast<int>(request.size()), 0);
    char buffer[4096];
    // Reads until the peer closes (recv returns 0) or an error occurs (negative).
    for (int got; (got = ::recv(connection, buffer, sizeof(buffer), 0)) > 0;) {
      reply.append(buffer, static_cast<std::size_t>(got));
    }
  }
  ::closesocket(connection);
  // Keeps only the status line. For "HTTP/1.1 200 OK\r\n..." that is "HTTP/1.1 200 OK"; with no
  // CRLF, find gives npos and substr keeps everything, so an empty reply stays "".
  return reply.substr(0, reply.find("\r\n"));
}

std::string text_of(HWND window) {
  // The +1 leaves room for the terminating null GetWindowTextW writes; resizing to the count it
  // returns drops that null.
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(
      ::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return narrow(text);
}

// The demo ERP tool of this build stands beside the test program.
std::filesystem::path demo_tool() {
  // Tests that need this tool check for it first and skip when it is absent.
  return executable_path().parent_path() / "merovan-erp-demo.exe";
}

class MemoLogTest : public ::testing::Test {
 protected:
  // The control's entries are shown by showQueued() here; the window that would call it on
  // kShowQueuedMessage is tested below.
  void add(const std::string& entry) {
    log_.show(entry);
    log_.showQueued();
  }
  // "old 1" (the oldest, at the bottom) up to "old count" (on top).
  void fill(int count) {
    for (int i = 1; i <= count; ++i) {
      log_.show("old " + std::to_string(i));
    }
    log_.showQueued();
  }

  // A plain STATIC window that is never shown serves as the control's parent. It is declared
  // before `log_`, so it already exists when `log_` is built from its handle.
  UniqueWindow parent_{::CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200,
                                         nullptr, nullptr, nullptr, nullptr)};
  MemoLog log_{parent_.get(), kLogControlId};
};

// Before an entry is added, lines beyond 1000 are dropped from the bottom, so the entry itself may
// take the count above 1000. With 1003 held, old 1 to old 3 go, and 1000 + 7 = 1007 lines remain
// with "old 4" at the bottom. With 1000 held, nothing goes (1001, "old 1"). With 1001 held, one
// goes (1001, "old 2").
TEST_F(MemoLogTest, BeyondAThousandLinesTheOldestGoBeforeAnEntry) {
  struct Case {
    const char* name;
    int held;
    std::string entry;
    int shown;
    std::string bottom;
  };
  const std::vector<Case> cases = {
      {"1003 lines and an entry of 7", 1003, "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7", 1007, "old 4"},
      {"exactly 1000 lines drop none", 1000, "new", 1001, "old 1"},
      {"1001 lines drop one", 1001, "new", 1001, "old 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh control with an id other than the fixture's, destroyed at the end of
    // the case, so every case starts empty.
    MemoLog log(parent_.get(), kLogControlId + 1);
    for (int i = 1; i <= c.held; ++i) {
      log.show("old " + std::to_string(i));
    }
    log.showQueued();
    log.show(c.entry);
    log.showQueued();
    const Lines lines = log.lines();
    ASSERT_EQ(static_cast<int>(lines.size()), c.shown);
    EXPECT_EQ(log.lineCount(), c.shown);
    EXPECT_EQ(lines.back(), c.bottom);
    // Entries stack newest on top, but an entry's own lines keep their order, so the top line is
    // the entry's first line: "1" for the seven-line entry, and "new" whole, since find gives npos
    // there.
    EXPECT_EQ(lines.front(), c.entry.substr(0, c.entry.find('\r')));
    ::DestroyWindow(log.handle());
  }
}

// Three entries give six lines. The last entry splits on \r\n, \n and \r alike into "crlf", "lf",
// "cr" and "last"; the empty entry still takes one empty line; the accented text comes back
// unchanged.
TEST_F(MemoLogTest, EntriesGoOnTopLineByLineWithTheirAccents) {
  EXPECT_TRUE(log_.lines().empty());
  add("Checando conexão com o banco de dados...");
  add("");
  add("crlf\r\nlf\ncr\rlast");
  EXPECT_EQ(log_.lines(),
            (Lines{"crlf", "lf", "cr", "last", "", "Checando conexão com o banco de dados..."}));
  EXPECT_EQ(log_.lineCount(), 6);
}

TEST(TrayPictures, TwoDifferentSixteenPixelIcons) {
  EXPECT_NE(tray_picture_pixels(0), tray_picture_pixels(1));
  // Phase 2 gives the same pixels as phase 0, so the phase wraps after two pictures.
  EXPECT_EQ(tray_picture_pixels(2), tray_picture_pixels(0));
  for (int phase : {0, 1}) {
    const UniqueIcon icon = make_tray_icon(phase);
    ICONINFO info{};
    // GetIconInfo hands back its own copies of the colour and mask bitmaps, which the caller must
    // delete, hence the two DeleteObject calls.
    ASSERT_TRUE(::GetIconInfo(icon.get(), &info));
    BITMAP colour{};
    ::GetObjectW(info.hbmColor, sizeof(colour), &colour);
    EXPECT_EQ(colour.bmWidth, 16);
    EXPECT_EQ(colour.bmHeight, 16);
    ::DeleteObject(info.hbmColor);
    ::DeleteObject(info.hbmMask);
  }
}

// The fixture builds each form in a temporary program folder. Error boxes, autostart calls and
// closes land in the fields below instead of on screen or in the system.
class WindowTest : public ::testing::Test {
 protected:
  bool has_demo() const { return std::filesystem::exists(demo_tool()); }

  // "merovan-demo.db" in the program folder.
  void make_demo_database() {
    const auto database = temp_.path() / "merovan-demo.db";
    // _wsystem goes through cmd /c, which strips the outer quotes when a line starts with one; the
    // extra pair around the whole line keeps both quoted paths intact. "> NUL" drops the tool's
    // output.
    const std::wstring command =
        L"\"\"" + demo_tool().wstring() + L"\" \"" + database.wstring() + L"\" > NUL\"";
    ASSERT_EQ(::_wsystem(command.c_str()), 0);
    ASSERT_TRUE(std::filesystem::exists(database));
  }

  static std::string server_line(const std::string& server) {
    // The config holds the connection string base64-encoded under the SERVER key.
    return "SERVER=" + base64_encode(server) + "\n";
  }

  std::unique_ptr<TForm1> make_form(bool tray_available = true) {
    TForm1Options options;
    options.error_box = [this](const std::string& message) { errors_.push_back(message); };
    options.tray_available = tray_available;
    options.executable = executable_;
    // `refuse_autostart_` is read when the form calls this, not when the form is made, so a case
    // may set it any time before launch; throwing Failure mimics an entry that cannot be written.
    options.autostart = [this](bool enable, const std::filesystem::path& executable) {
      if (refuse_autostart_) {
        throw Failure(kAutostartFailureKind, kAutostartFailureMessage);
      }
      autostart_.push_back({enable, executable});
    };
    // Counts calls, so a test can check that closing fires this exactly once.
    options.closed = [this] { ++closed_; };
    return std::make_unique<TForm1>(std::move(options));
  }

  // Shows the window and runs its messages until the one-shot start-up step has run.
  static void launch(TForm1& form) {
    form.show();
    // Timer1 runs the start-up step once and stops, so its stopping marks that the step has run;
    // this waits at most the default 5 s.
    EXPECT_TRUE(pump_until([&] { return !form.Timer1().running(); }));
    pump_for(100ms);  // the log entries and the hiding that follow the step
  }

  static bool visible(const TForm1& form) { return ::IsWindowVisible(form.handle()) != FALSE; }

  // `temp_` is declared first because the initialiser of `executable_` uses its path.
  TempProgramDir temp_;
  // Only a path, which need not exist; it goes to the form and must come back in the autostart
  // call.
  std::filesystem::path executable_ = temp_.path() / "merovan-server.exe";
  std::vector<std::string> errors_;
  std::vector<std::pair<bool, std::filesystem::path>> autostart_;
  bool refuse_autostart_ = false;
  int closed_ = 0;
};

TEST_F(WindowTest, WindowLooksAsTheErpSideKnowsIt) {
  temp_.write_config("");
  auto form = make_form();
  EXPECT_EQ(text_of(form->handle()), "Servidor Merovan");
  const HDC screen = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
  ::ReleaseDC(nullptr, screen);
  RECT client{};
  ::GetClientRect(form->handle(), &client);
  // The client size is 621 × 236 at 96 DPI, scaled with MulDiv, which rounds: at 120 DPI, 621 ×
  // 120 / 96 = 776.25 gives 776, and 236 gives 295.
  EXPECT_EQ(client.right, ::MulDiv(621, dpi, 96));
  EXPECT_EQ(client.bottom, ::MulDiv(236, dpi, 96));

  RECT log{};
  ::GetWindowRect(form->memLog().handle(), &log);
  ::MapWindowPoints(nullptr, form->handle(), reinterpret_cast<POINT*>(&log), 2);
  EXPECT_EQ(log.left, 0);
  EXPECT_EQ(log.top, 0);
  EXPECT_EQ(log.right, client.right);
  EXPECT_EQ(log.bottom, client.bottom);
  const auto style = static_cast<DWORD>(::GetWindowLongPtrW(form->memLog().handle(), GWL_STYLE));
  for (const DWORD wanted : {DWORD{ES_MULTILINE}, DWORD{ES_READONLY}, DWORD{WS_VSCROLL},
                             DWORD{WS_HSCROLL}, DWORD{ES_AUTOVSCROLL}}) {
    // Each listed style bit must be set; other bits are not checked.
    EXPECT_EQ(style & wanted, wanted);
  }

  EXPECT_EQ(form->btnServerCaption(), "Iniciar");
  EXPECT_FALSE(::IsWindowVisible(form->btnServer()));
  // The interval and the running timer are checked right after construction, before show(), so the
  // start-up step is already armed then.
  EXPECT_EQ(form->Timer1().interval(), 10u);
  EXPECT_TRUE(form->Timer1().running());
}

TEST_F(WindowTest, GoodStartLogsFourLinesServesHidesAndStopsOnClose) {
  if (!has_demo()) {
    GTEST_SKIP() << "no " << demo_tool() << " beside the test";
  }
  make_demo_database();
  const int port = free_port();
  temp_.write_config("[SERVER]\nPORT=" + std::to_string(port) + "\n" +
                     server_line("sqlite:merovan-demo.db"));
  auto form = make_form();
  launch(*form);

  EXPECT_TRUE(errors_.empty()) << errors_.front();
  EXPECT_EQ(form->memLog().lines(), (Lines{merovan::api::http::token_start_line(),
                                           "Servidor iniciado na porta " + std::to_string(port),
                                           kConfigOk, kCheckingDatabase, kCheckingPort}));
  // The request carries no token, yet a live server is expected to answer 200.
  EXPECT_EQ(online_status_line(port), "HTTP/1.1 200 OK");
  EXPECT_EQ(form->btnServerCaption(), "Parar");
  EXPECT_FALSE(visible(*form));
  // Hidden and iconic together: a good start minimises the window into the tray.
  EXPECT_TRUE(::IsIconic(form->handle()));
  ASSERT_EQ(autostart_.size(), 1u);
  EXPECT_TRUE(autostart_[0].first);
  EXPECT_EQ(autostart_[0].second, executable_);

  ::SendMessageW(form->handle(), WM_CLOSE, 0, 0);
  // SendMessageW handles WM_CLOSE before it returns, so the close callback, the cleared handle and
  // the stopped server can be checked with no pumping.
  EXPECT_EQ(closed_, 1);
  EXPECT_EQ(form->handle(), nullptr);
  EXPECT_EQ(form->server(), nullptr);
  EXPECT_EQ(online_status_line(port), "");
}

TEST_F(WindowTest, StartFailuresAreLoggedOrShownAsTheyHappen) {
  const bool demo = has_demo();
  if (demo) {
    make_demo_database();
  }
  // Stays listening for the whole loop, so its port is taken in the "port in use" case.
  const Listener busy;
  const std::string database = server_line("sqlite:merovan-demo.db");
  std::string database_message;
  {
    temp_.write_config("");
    service::TDmMerovan probe;
    // With an empty config the database check fails, and its message is what the "database
    // unreachable" case expects on top of the log.
    ASSERT_FALSE(probe.StatusDB(database_message));
  }

  struct Case {
    const char* name;
    bool needs_demo;
    std::string ini;
    bool refuse_autostart;
    Lines lines;        // the whole log, newest on top
    std::string error;  // shown in the error box; "*" for any; empty when none
    bool hidden;
  };
  // The autostart line sits at the bottom, so it is logged before the port check. A port in use
  // stops after kConfigOk with one error box of any text, leaving the window visible.
  const std::vector<Case> cases = {
      {"no port, database answers", true, "[SERVER]\n" + database, false,
       Lines{"", kCheckConfig, kCheckingDatabase, kCheckingPort}, "", true},
      {"database unreachable", false, "[SERVER]\nPORT=" + std::to_string(free_port()) + "\n", false,
       Lines{database_message, kCheckConfig, kCheckingDatabase, kCheckingPort}, "", true},
      {"port in use", true, "[SERVER]\nPORT=" + std::to_string(busy.port()) + "\n" + database,
       false, Lines{kConfigOk, kCheckingDatabase, kCheckingPort}, "*", false},
      // Without administrator rights: said once in the log, and the start goes on.
      {"autostart entry not writable", true, "[SERVER]\n" + database, true,
       Lines{"", kCheckConfig, kCheckingDatabase, kCheckingPort,
             "Inicializa\xC3\xA7\xC3\xA3o autom\xC3\xA1tica n\xC3\xA3o gravada (sem "
             "permiss\xC3\xA3o); fica a "
             "cargo do instalador"},
       "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases that need the demo database are noted on stdout and skipped instead of failing.
    if (c.needs_demo && !demo) {
      std::cout << "skipped without the demo ERP tool: " << c.name << '\n';
      continue;
    }
    temp_.write_config(c.ini);
    refuse_autostart_ = c.refuse_autostart;
    errors_.clear();
    auto form = make_form();
    launch(*form);

    EXPECT_EQ(form->memLog().lines(), c.lines);
    // No failing start leaves a server running, and the button keeps its start caption.
    EXPECT_EQ(form->server(), nullptr);
    EXPECT_EQ(form->btnServerCaption(), "Iniciar");
    EXPECT_EQ(visible(*form), !c.hidden);
    if (c.error.empty()) {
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
  auto form = make_form();
  launch(*form);
  ASSERT_FALSE(visible(*form));

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ::SendMessageW(form->handle(), kTrayMessage, 0, WM_LBUTTONDBLCLK);
    EXPECT_TRUE(visible(*form));
    EXPECT_FALSE(::IsIconic(form->handle()));
    EXPECT_TRUE(::IsWindowVisible(form->memLog().handle()));
    // Four lines, as logged by the failing start-up that an empty config causes.
    EXPECT_EQ(form->memLog().lines().size(), 4u);

    ::ShowWindow(form->handle(), SW_MINIMIZE);
    // Hiding after a minimise happens through later messages, so the test pumps until it does.
    EXPECT_TRUE(pump_until([&] { return !visible(*form); }, 2000ms));
  }
}

TEST_F(WindowTest, WithoutANotificationAreaMinimiseKeepsTheWindowReachable) {
  temp_.write_config("");
  auto form = make_form(false);
  launch(*form);
  // Without a tray the window is minimised but stays visible.
  EXPECT_TRUE(visible(*form));
  EXPECT_TRUE(::IsIconic(form->handle()));
}

TEST_F(WindowTest, TrayIconAlternatesItsTwoPicturesEveryHalfSecond) {
  temp_.write_config("");
  auto form = make_form();
  const int first = form->trayPhase();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(pump_until([&] { return form->trayPhase() != first; }, 1500ms));
  // The change may come within 1.5 s but no sooner than 400 ms, which fits a half-second period
  // with some slack; `1 - first` is the other of phases 0 and 1.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
  EXPECT_EQ(form->TrayIcon1().icon(), form->ImageList1()[1 - first].get());
  EXPECT_TRUE(pump_until([&] { return form->trayPhase() == first; }, 1500ms));
  EXPECT_EQ(form->TrayIcon1().icon(), form->ImageList1()[first].get());
}

// Entries logged on other threads (the session log's writer reports its failures on its own)
// reach the control through the window's messages, each thread's in its order.
TEST_F(WindowTest, EntriesFromOtherThreadsArriveInTheirOrder) {
  temp_.write_config("");
  auto form = make_form();
  launch(*form);
  // 4 threads × 50 entries plus the 4 start-up lines gives the 204 lines awaited below.
  constexpr int kThreads = 4;
  constexpr int kEach = 50;
  {
    // jthreads join when this block ends, so every show call has returned before pumping. Their
    // entries only reach the control through the window's messages, which pump_until dispatches.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&form, t] {
        for (int i = 0; i < kEach; ++i) {
          form->memLog().show("t" + std::to_string(t) + " " + std::to_string(i));
        }
      });
    }
  }
  ASSERT_TRUE(pump_until([&] { return form->memLog().lineCount() == 4 + kThreads * kEach; }));
  // Reading newest first, each thread's lines must run 49, 48, ... 0; how threads interleave is
  // not checked.
  std::vector<int> next(kThreads, kEach - 1);  // newest on top: each thread counts down
  for (const auto& line : form->memLog().lines()) {
    // The start-up lines fail this test and are skipped; `line[1] - '0'` works because thread
    // numbers are single digits.
    if (line.size() > 1 && line[0] == 't') {
      const int thread = line[1] - '0';
      EXPECT_EQ(line, "t" + std::to_string(thread) + " " + std::to_string(next[thread]--));
    }
  }
}

}  // namespace
}  // namespace merovan::shell::win32
