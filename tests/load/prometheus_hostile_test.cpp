// trendhost load --prometheus against a hostile or faulty server: a fake HTTP server on
// 127.0.0.1 whose answers each test writes. Secrets never show and never leave for
// another server, answers are bounded in size, time and depth, and nothing the load was
// not asked for, nor any text that is not a value or a name, reaches the table.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "host_test.h"

namespace {

using testbed::HostRun;
using namespace std::chrono_literals;

// An HTTP server on 127.0.0.1 that answers each request with what `answer` writes to the
// connection; the requests it got are kept.
class FakeServer {
 public:
  using Answer = std::function<void(int fd, const std::string& request)>;
  explicit FakeServer(Answer answer) : answer_(std::move(answer)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 16);
    socklen_t n = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeServer() {
    stop_ = true;
    ::shutdown(listen_, SHUT_RDWR);
    thread_.join();
    ::close(listen_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  bool stopping() const { return stop_; }

  static void Send(int fd, const std::string& text) {
    for (size_t sent = 0; sent < text.size();) {
      const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }
  // A whole answer with a JSON body.
  static Answer Json(const std::string& body, int status = 200) {
    return [body, status](int fd, const std::string&) {
      Send(fd, "HTTP/1.1 " + std::to_string(status) +
                   " X\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n\r\n" + body);
    };
  }

 private:
  void Serve() {
    while (!stop_) {
      const int fd = ::accept(listen_, nullptr, nullptr);
      if (fd < 0) return;
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      answer_(fd, request);
      ::close(fd);
    }
  }
  Answer answer_;
  int listen_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

// 2001-06-01 00:00 UTC and the next day's start.
constexpr int64_t kDay = 991353600;

std::string Matrix(const std::string& series) {
  return R"({"status":"success","data":{"resultType":"matrix","result":[)" + series + "]}}";
}
std::string Series(const std::string& instance, const std::string& points) {
  return R"({"metric":{"instance":")" + instance + R"("},"values":[)" + points + "]}";
}
std::string Point(int64_t t, const std::string& value) {
  return "[" + std::to_string(t) + ",\"" + value + "\"]";
}

class HostilePrometheus : public testbed::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    Exec("DELETE FROM HX_METRICS");
  }
  HostRun Load(const std::string& url, std::vector<std::string> args = {},
               const std::vector<std::string>& env = {}) {
    const auto& b = testbed::CurrentBackend();
    std::vector<std::string> all = {
        "load",     "--dsn",        b.dsn,        "--user",  b.user,      "--password",
        b.password, "--prometheus", url,          "--query", "up",        "--probe",
        "x",        "--start",      "2001-06-01", "--end",   "2001-06-01"};
    all.insert(all.end(), args.begin(), args.end());
    return Host(all, env);
  }
  std::string Rows() { return Query("SELECT COUNT(*) FROM HX_METRICS")[0][0]; }
};

TEST_F(HostilePrometheus, CredentialsNeverShowAndNeverLeaveForAnotherServer) {
  // Another server, where a redirect points: it must never be asked.
  FakeServer elsewhere(FakeServer::Json(Matrix("")));
  FakeServer redirecting([&](int fd, const std::string&) {
    FakeServer::Send(fd,
                     "HTTP/1.1 302 Found\r\nLocation: " + elsewhere.url() +
                         "/api/v1/query_range\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  });
  const std::string login =
      "http://planner:url-s3cret@127.0.0.1:" + std::to_string(redirecting.port());
  HostRun r = Load(login, {"--header", "X-Api-Key: key-s3cret"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("another server: not followed"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("url-s3cret"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("planner"), std::string::npos) << r.err;
  EXPECT_TRUE(elsewhere.requests().empty());
  // The login and the header did reach the server asked for.
  ASSERT_EQ(redirecting.requests().size(), 1u);
  EXPECT_NE(redirecting.requests()[0].find("X-Api-Key: key-s3cret"), std::string::npos);
  EXPECT_NE(redirecting.requests()[0].find("Authorization: Basic"), std::string::npos);

  // Other protocols are never followed.
  FakeServer ftp([&](int fd, const std::string&) {
    FakeServer::Send(
        fd, "HTTP/1.1 301 Moved\r\nLocation: ftp://127.0.0.1:" + std::to_string(elsewhere.port()) +
                "/x\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  });
  r = Load(ftp.url());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(elsewhere.requests().empty());

  // A redirect on the same server is followed.
  std::atomic<int> asked{0};
  FakeServer moved([&](int fd, const std::string& request) {
    if (asked++ == 0) {
      FakeServer::Send(fd, "HTTP/1.1 307 Moved\r\nLocation: /api/v1/query_range?" +
                               request.substr(request.find('?') + 1,
                                              request.find(' ', 4) - request.find('?') - 1) +
                               "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    FakeServer::Json(Matrix(
        Series("web01:9100", Point(kDay, "5") + "," + Point(kDay + 3600, "7"))))(fd, request);
  });
  r = Load(moved.url());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Rows(), "1");
  // In a URL that cannot be reached, the message names the server without the login.
  r = Load("http://planner:url-s3cret@127.0.0.1:1");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("http://***@127.0.0.1:1"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("url-s3cret"), std::string::npos) << r.err;
}

TEST_F(HostilePrometheus, HeadersComeFromAPrivateFileOrTheEnvironment) {
  FakeServer server(FakeServer::Json(Matrix("")));
  const std::string file = (dir_ / "headers").string();
  std::ofstream(file) << "X-Scope-OrgID: tenant-7\nAuthorization: Bearer file-token\n";
  ::chmod(file.c_str(), 0644);
  HostRun r = Load(server.url(), {"--header-file", file});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("group or world access"), std::string::npos) << r.err;
  EXPECT_TRUE(server.requests().empty());
  ::chmod(file.c_str(), 0600);
  // (The server's series list is empty: --allow-empty keeps that from being an error.)
  r = Load(server.url(), {"--header-file", file, "--allow-empty"},
           {"TRENDHOST_PROMETHEUS_HEADERS=X-Extra: from-env"});
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(server.requests().size(), 1u);
  const std::string request = server.requests()[0];
  EXPECT_NE(request.find("X-Scope-OrgID: tenant-7"), std::string::npos) << request;
  EXPECT_NE(request.find("Authorization: Bearer file-token"), std::string::npos) << request;
  EXPECT_NE(request.find("X-Extra: from-env"), std::string::npos) << request;
}

TEST_F(HostilePrometheus, SecretsAreGoneFromTheArgumentsWhileTheLoadWaits) {
  // A server that accepts and says nothing holds the load while its command line is read.
  FakeServer silent([](int fd, const std::string&) {
    char c;
    ::recv(fd, &c, 1, 0);  // until the client gives up
  });
  const auto& b = testbed::CurrentBackend();
  const std::string pidFile = (dir_ / "pid").string();
  const std::string url = "http://planner:url-s3cret@127.0.0.1:" + std::to_string(silent.port());
  const std::string line = std::string(TREND_HOST) + " load --dsn " + testbed::ShellQuote(b.dsn) +
                           " --prometheus " + url +
                           " --header 'X-Api-Key: key-s3cret' --query up --probe x --timeout 4"
                           " >/dev/null 2>&1 & echo $! >" +
                           pidFile;
  ASSERT_EQ(std::system(line.c_str()), 0);
  std::this_thread::sleep_for(300ms);
  const std::string pid = testbed::Slurp(pidFile).substr(0, testbed::Slurp(pidFile).find('\n'));
  std::string cmdline;
  for (int i = 0; i < 30; ++i) {
    cmdline = testbed::Slurp("/proc/" + pid + "/cmdline");
    if (cmdline.find("s3cret") == std::string::npos && !silent.requests().empty()) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_NE(cmdline.find("X-Api-Key:"), std::string::npos);
  EXPECT_NE(cmdline.find("127.0.0.1"), std::string::npos);
  EXPECT_EQ(cmdline.find("s3cret"), std::string::npos) << cmdline;
  EXPECT_EQ(cmdline.find("planner"), std::string::npos) << cmdline;
  ::kill(std::stoi(pid), SIGTERM);
}

TEST_F(HostilePrometheus, PointsOutsideTheRangeAskedForAreDroppedAndCounted) {
  Row("HX_METRICS", "web01", "x", "2001-05-10", 42);
  const std::string points = Point(kDay, "5") + "," + Point(kDay + 7200, "7") + "," +
                             Point(989452800, "1") +  // 2001-05-10
                             "," + Point(0, "1") + "," + Point(4102444800, "1") + "," +
                             Point(253402214400, "1") + "," + "[1e300,\"1\"]";
  FakeServer server(FakeServer::Json(Matrix(Series("web01:9100", points))));
  HostRun r = Load(server.url(), {"--replace-days"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("5 points outside the range asked for dropped"), std::string::npos) << r.out;
  EXPECT_EQ(Query("SELECT COLLECTION_DATE, AVG_DAILY_VALUE FROM HX_METRICS WHERE PROBE = 'x' "
                  "ORDER BY COLLECTION_DATE"),
            (std::vector<std::vector<std::string>>{{"2001-05-10", "42"}, {"2001-06-01", "6"}}));
}

TEST_F(HostilePrometheus, ValuesAreWholeNumbersOrSkippedNonFinites) {
  for (const std::string bad : {"abc", "12abc", "1,5", "0x1p3", "", " 1", "1e", "--1"}) {
    FakeServer server(FakeServer::Json(Matrix(Series("web01", Point(kDay, bad)))));
    HostRun r = Load(server.url());
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_NE(r.err.find("is not a number"), std::string::npos) << bad << ": " << r.err;
    EXPECT_EQ(Rows(), "0") << bad;
  }
  FakeServer server(FakeServer::Json(
      Matrix(Series("web01", Point(kDay, "+Inf") + "," + Point(kDay + 300, "-Inf") + "," +
                                 Point(kDay + 600, "NaN") + "," + Point(kDay + 900, "2.5e1") + "," +
                                 Point(kDay + 1200, "-5")))));
  HostRun r = Load(server.url());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("3 points without a finite value (NaN, Inf) skipped"), std::string::npos)
      << r.out;
  EXPECT_EQ(Query("SELECT AVG_VALUE_00 FROM HX_METRICS")[0][0], "10");
}

TEST_F(HostilePrometheus, NamesGetTheChecksOfEveryOtherInput) {
  const std::string longHost(200, 'h');
  for (const std::string& instance :
       {std::string("web01\\u0000evil"), std::string("web\\n01"), std::string("web\\u001b[2J"),
        std::string("web\\u007f"), longHost}) {
    FakeServer server(FakeServer::Json(Matrix(Series(instance, Point(kDay, "1")))));
    HostRun r = Load(server.url());
    EXPECT_EQ(r.status, 1) << instance;
    EXPECT_EQ(Rows(), "0") << instance;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
  }
  // A host that is empty or blank once the port is cut has no host.
  FakeServer blank(FakeServer::Json(Matrix(Series(":9100", Point(kDay, "1")) + "," +
                                           Series("  :9100", Point(kDay, "1")) + "," +
                                           Series("web01", Point(kDay, "1")))));
  HostRun r = Load(blank.url());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("2 series without the label instance skipped"), std::string::npos) << r.out;
  EXPECT_EQ(Query("SELECT HOSTNAME FROM HX_METRICS")[0][0], "web01");
  // The probe of --probe and of the map.
  const auto& b = testbed::CurrentBackend();
  r = Host(
      {"load", "--dsn", b.dsn, "--prometheus", blank.url(), "--query", "up", "--probe", "x\ny"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("control character"), std::string::npos) << r.err;
  std::ofstream(dir_ / "map.csv") << "probe,query\n\"x\ty\",up\n";
  r = Host({"load", "--dsn", b.dsn, "--prometheus", blank.url(), "--prometheus-map",
            (dir_ / "map.csv").string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("map.csv:2: the probe"), std::string::npos) << r.err;
  // Labels that are not texts are refused, not dumped.
  FakeServer number(
      FakeServer::Json(Matrix(R"({"metric":{"instance":7},"values":[[991353600,"1"]]})")));
  r = Load(number.url());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the label instance is not a text"), std::string::npos) << r.err;
}

TEST_F(HostilePrometheus, AnswersAreBoundedInDepthSizeAndTime) {
  // 100,000 levels of nesting in a label set: an error, no crash.
  std::string deep = R"({"status":"success","data":{"resultType":"matrix","result":[{"metric":)";
  deep += std::string(100000, '[') + std::string(100000, ']') + "}]}}";
  FakeServer nested(FakeServer::Json(deep));
  HostRun r = Load(nested.url());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("nested deeper"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("json.exception"), std::string::npos) << r.err;

  // An endless body stops at the limit.
  FakeServer endless([](int fd, const std::string&) {
    FakeServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n[");
    const std::string chunk(65536, ' ');
    for (int i = 0; i < 100000; ++i) {
      if (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0) return;
    }
  });
  r = Load(endless.url(), {"--max-answer-mb", "2"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("larger than 2 MB"), std::string::npos) << r.err;

  // A small compressed body that inflates without end stops at the limit too.
  const std::string zeros = (dir_ / "zeros.gz").string();
  ASSERT_EQ(std::system(("head -c 64M /dev/zero | gzip -c >" + testbed::ShellQuote(zeros)).c_str()),
            0);
  const std::string bomb = testbed::Slurp(zeros);
  ASSERT_LT(bomb.size(), 1u << 20);
  FakeServer inflating([&](int fd, const std::string&) {
    FakeServer::Send(fd,
                     "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Encoding: "
                     "gzip\r\nConnection: close\r\nContent-Length: " +
                         std::to_string(bomb.size()) + "\r\n\r\n" + bomb);
  });
  r = Load(inflating.url(), {"--max-answer-mb", "4"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("larger than 4 MB"), std::string::npos) << r.err;

  // A server that trickles a byte at a time is stopped at the time-out.
  FakeServer trickle([&](int fd, const std::string&) {
    FakeServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n");
    for (int i = 0; i < 200 && !trickle.stopping(); ++i) {
      if (::send(fd, " ", 1, MSG_NOSIGNAL) <= 0) return;
      std::this_thread::sleep_for(50ms);
    }
  });
  const auto start = std::chrono::steady_clock::now();
  r = Load(trickle.url(), {"--timeout", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("timed out"), std::string::npos) << r.err;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
  EXPECT_EQ(Rows(), "0");

  // A malformed answer names the server and the query, not the parser's internals.
  FakeServer shape(FakeServer::Json(
      R"({"status":"success","data":{"resultType":"matrix","result":[{"metric":{},"values":[[1,2,3]]}]}})"));
  r = Load(shape.url());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("to the query up is malformed"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("json.exception"), std::string::npos) << r.err;
}

TEST_F(HostilePrometheus, StepAndPointsPerQueryAreBounded) {
  FakeServer server(FakeServer::Json(Matrix("")));
  for (const std::string points : {"0", "11001", "9223372036854775807", "-1"}) {
    HostRun r = Load(server.url(), {"--points-per-query", points});
    EXPECT_EQ(r.status, 2) << points << ": " << r.err;
  }
  for (const std::string step : {"0", "9223372036854775807h", "2d", "25h", "-5m"}) {
    HostRun r = Load(server.url(), {"--step", step});
    EXPECT_EQ(r.status, 2) << step << ": " << r.err;
  }
  EXPECT_TRUE(server.requests().empty());
  // The largest bounds still make a few requests, not endless ones.
  HostRun r = Load(server.url(), {"--points-per-query", "11000", "--step", "24h", "--allow-empty"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
