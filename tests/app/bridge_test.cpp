#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <latch>
#include <thread>

#include "app/commands.hpp"
#include "app/launcher.hpp"
#include "testkit/temp_home.hpp"

namespace lumo {
namespace {

using core::CommandContext;
using core::ordered_json;
using core::Outcome;
using core::Runs;

// Handlers write these from the launcher's threads while the test body reads them, hence the
// atomics. gtest builds a new fixture for each test, so every test starts from zero.
struct Probes {
  std::atomic<int> handler_runs{0};
  std::atomic<int> serial_inside{0};
  // Highest value serial_inside was seen to reach: 1 means the calls came one after another, 2
  // would mean a second call entered before the first had left.
  std::atomic<int> serial_max{0};
  std::latch release_slow{1};
  // Set only after the latch has opened, so false shows that slow_task has not finished.
  std::atomic<bool> slow_done{false};
};

// Each test gets its own launcher, port and data home, so a spent ticket or a used dialog answer
// cannot affect another test.
class Bridge : public ::testing::Test {
 protected:
  // A failed ASSERT in here makes gtest skip the test body, but TearDown still runs.
  void SetUp() override {
    auto table = app::build_command_table();
    table.command("count", Runs::CommandThread).run([this](CommandContext&) {
      ++probes.handler_runs;
      return ordered_json(nullptr);
    });
    table.command("slow_task", Runs::Task).run([this](CommandContext&) {
      probes.release_slow.wait();
      probes.slow_done = true;
      return ordered_json("slow");
    });
    table.command("serial", Runs::CommandThread).run([this](CommandContext&) {
      int now = ++probes.serial_inside;
      probes.serial_max = std::max(probes.serial_max.load(), now);
      // Staying inside for 3 ms gives a second call time to be caught overlapping; an instant
      // handler could pass by luck.
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      --probes.serial_inside;
      return ordered_json(nullptr);
    });
    // One handler emits 0 to n-1 in a single loop, so emission order is plain numeric order.
    table.command("emit_burst", Runs::Task).arg<std::uint32_t>("count").run([](CommandContext& ctx, auto n) {
      for (std::uint32_t i = 0; i < n; ++i) ctx.state.emit("burst", ordered_json{{"i", i}});
      return ordered_json(nullptr);
    });
    table.command("fail", Runs::Task).run([](CommandContext&) -> Outcome {
      return std::unexpected(std::string("Could not do it: disk on fire"));
    });
    // The 0x89 byte is not valid UTF-8 here and the last byte is zero, so any step that treated
    // the result as text or as a C string would change it.
    table.command("png", Runs::Task).run([](CommandContext&) { return core::Bytes{0x89, 'P', 'N', 'G', 0}; });
    launcher = std::make_unique<app::Launcher>(std::move(table));
    auto scripted_dir = home.root() / "dialogs";
    // Answers are used up in order for each kind of dialog: the first open_file gets the path, the
    // second gets null as if cancelled, and after one confirm that list is empty.
    test::spit(scripted_dir / "answers.json", R"({"open_file": ["/discs/pogo.rvz", null], "confirm": [true]})");
    auto scripted = platform::ScriptedDialogs::load(scripted_dir);
    ASSERT_TRUE(scripted);
    launcher->bridge_dialogs(std::shared_ptr<platform::DialogProvider>(std::move(*scripted)));
    ASSERT_TRUE(launcher->start_bridge());
    port = launcher->bridge().port();
  }
  void TearDown() override {
    probes.release_slow.count_down();
    // The handlers captured this fixture, so no command may still run once its members are
    // destroyed.
    launcher->stop();
  }

  // httplib's Headers can hold a name twice, so emplace adds the session next to whatever the
  // caller passed and does not replace it. Pass other headers only.
  httplib::Headers auth(httplib::Headers extra = {}) const {
    extra.emplace("X-Lumo-Session", launcher->bridge().session());
    return extra;
  }
  // Sends just the headers it is given, so the caller decides whether the session goes along. A
  // client per call lets several threads use this at once. The result is empty when no HTTP answer
  // came, so check it before reading the status.
  httplib::Result post(const std::string& command, const std::string& body, httplib::Headers headers) {
    httplib::Client cli("127.0.0.1", port);
    return cli.Post(("/api/invoke/" + command).c_str(), headers, body, "application/json");
  }
  httplib::Result invoke(const std::string& command, const std::string& body = "{}") {
    return post(command, body, auth());
  }

  // Destruction runs in reverse order: the launcher goes first, then the probes its handlers use,
  // and the home folder last.
  test::TempDataHome home;
  Probes probes;
  std::unique_ptr<app::Launcher> launcher;
  int port = 0;
};

TEST_F(Bridge, RefusesCallsThatDoNotComeFromTheWindow) {
  std::string own = "127.0.0.1:" + std::to_string(port);
  struct Case {
    const char* name;
    httplib::Headers headers;
  };
  // The cases built with auth() carry the right session, so only their Host or Origin can cause
  // the refusal. The session must match whole, 32 of its 64 characters are not enough, and it
  // counts only in its own header.
  std::vector<Case> cases = {
      {"no session", {}},
      {"wrong session", {{"X-Lumo-Session", std::string(64, '0')}}},
      {"session prefix", {{"X-Lumo-Session", launcher->bridge().session().substr(0, 32)}}},
      {"session as a cookie", {{"Cookie", "lumo_session=" + launcher->bridge().session()}}},
      {"foreign host", auth({{"Host", "evil.example:" + std::to_string(port)}})},
      {"localhost name", auth({{"Host", "localhost:" + std::to_string(port)}})},
      {"foreign origin", auth({{"Origin", "http://evil.example"}})},
      {"other port origin", auth({{"Origin", "http://127.0.0.1:1"}})},
      {"null origin", auth({{"Origin", "null"}})},
  };
  for (const auto& c : cases) {
    auto r = post("count", "{}", c.headers);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, 403) << c.name;
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json") << c.name;
    EXPECT_TRUE(ordered_json::parse(r->body).is_string()) << c.name;
    // Without this header a browser does not let a page from another origin read the answer.
    EXPECT_FALSE(r->has_header("Access-Control-Allow-Origin")) << c.name;
  }
  // Still zero after all the cases: a refusal comes before the handler runs, not after it.
  EXPECT_EQ(probes.handler_runs.load(), 0);

  // The counterpart to the refusals: the same command with the bridge's own origin runs once, so
  // the headers alone made the difference.
  auto ok = post("count", "{}", auth({{"Origin", "http://" + own}}));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(probes.handler_runs.load(), 1);
  EXPECT_FALSE(ok->has_header("Access-Control-Allow-Origin"));

  // The event stream is guarded the same way.
  httplib::Client cli("127.0.0.1", port);
  auto events = cli.Get("/api/events");
  ASSERT_TRUE(events);
  EXPECT_EQ(events->status, 403);
}

TEST_F(Bridge, StartTicketBuysTheSessionOnce) {
  const std::string url = launcher->bridge().start_url();
  const std::string prefix = "http://127.0.0.1:" + std::to_string(port) + "/#ticket=";
  ASSERT_TRUE(url.starts_with(prefix));
  // The ticket sits behind the #, a part of the address that browsers do not send to the server,
  // so the page has to post it back itself.
  const std::string ticket = url.substr(prefix.size());
  EXPECT_EQ(ticket.size(), 64u);
  EXPECT_EQ(launcher->bridge().session().size(), 64u);
  EXPECT_NE(ticket, launcher->bridge().session());

  auto exchange = [&](const std::string& body) {
    httplib::Client cli("127.0.0.1", port);
    return cli.Post("/api/session", body, "application/json");
  };
  const std::string refused = "\"Refused: the start ticket is not valid or was already used.\"";
  // A missing ticket, a number, unreadable text and a wrong ticket all get the same answer. They
  // run before the real exchange, which also shows that failed tries do not use up the ticket.
  for (const char* body : {"{}", "{\"ticket\": 5}", "not json", "{\"ticket\": \"00\"}"}) {
    auto bad = exchange(body);
    ASSERT_TRUE(bad) << body;
    EXPECT_EQ(bad->status, 403) << body;
    EXPECT_EQ(bad->body, refused) << body;
  }
  auto first = exchange(ordered_json{{"ticket", ticket}}.dump());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(first->body, (ordered_json{{"session", launcher->bridge().session()}}.dump()));
  EXPECT_FALSE(first->has_header("Set-Cookie"));
  auto again = exchange(ordered_json{{"ticket", ticket}}.dump());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 403);
  EXPECT_EQ(again->body, refused);

  httplib::Client cli("127.0.0.1", port);
  // Fetched without a session, since the page must load before it can trade its ticket for one.
  auto page = cli.Get("/");
  // Every answer, the page's own and the bridge's, forbids framing and leaks no address.
  for (const auto* r : {&page.value(), &first.value(), &again.value()}) {
    EXPECT_EQ(r->get_header_value("X-Frame-Options"), "DENY");
    EXPECT_NE(r->get_header_value("Content-Security-Policy").find("frame-ancestors 'none'"), std::string::npos);
    EXPECT_EQ(r->get_header_value("Referrer-Policy"), "no-referrer");
  }
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<title>Lumo Quest Launcher</title>"), std::string::npos);
  EXPECT_NE(page->body.find("/app.js"), std::string::npos);
  auto script = cli.Get("/app.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  auto style = cli.Get("/style.css");
  ASSERT_TRUE(style);
  EXPECT_EQ(style->status, 200);
  auto missing = cli.Get("/../settings.json");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

TEST_F(Bridge, AnswersWithJsonBytesOrFailureStrings) {
  auto state = invoke("get_state");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->status, 200);
  EXPECT_EQ(ordered_json::parse(state->body)["version"], "0.1.1");

  auto bytes = invoke("png");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->get_header_value("Content-Type"), "application/octet-stream");
  // The length is given because a string built from the literal alone would end at the zero byte.
  EXPECT_EQ(bytes->body, std::string("\x89PNG\0", 5));

  struct Case {
    std::string command, body;
    int status;
    std::string message;
  };
  // An unknown name gives 404, unusable arguments 400 and a handler's own failure 500. The number
  // 1 is not taken as true.
  std::vector<Case> cases = {
      {"no_such_command", "{}", 404, "Unknown command `no_such_command`."},
      {"open_folder", "{}", 400, "Invalid argument `which` for command `open_folder`: the argument is missing."},
      {"set_frame_pacing", "{\"enabled\": 1}", 400,
       "Invalid argument `enabled` for command `set_frame_pacing`: expected a boolean, found the number 1."},
      {"set_frame_pacing", "{\"enabled\": tr", 400, "The arguments for command `set_frame_pacing` are not a JSON object."},
      {"fail", "{}", 500, "Could not do it: disk on fire"},
  };
  for (const auto& c : cases) {
    auto r = invoke(c.command, c.body);
    ASSERT_TRUE(r) << c.command;
    EXPECT_EQ(r->status, c.status) << c.command;
    EXPECT_EQ(ordered_json::parse(r->body), c.message) << c.command;
  }
  // The refused set_frame_pacing calls must not have written any settings.
  EXPECT_FALSE(std::filesystem::exists(home.data() / "settings.json"));
}

TEST_F(Bridge, EventsArriveInEmissionOrder) {
  constexpr int kCount = 300;
  std::mutex m;
  std::condition_variable cv;
  std::string stream;
  httplib::Client cli("127.0.0.1", port);
  // Bounds the reader's wait, so join below returns even if the last event never comes.
  cli.set_read_timeout(10, 0);
  std::thread reader([&] {
    cli.Get("/api/events", auth(), [&](const char* data, size_t len) {
      std::lock_guard lock(m);
      stream.append(data, len);
      cv.notify_all();
      // Returning false ends the request once event 299 is in. The search covers all text so far
      // because a chunk may end in the middle of an event.
      return stream.find("\"i\":" + std::to_string(kCount - 1) + "}") == std::string::npos;
    });
  });
  // Emit only once the server holds the stream's subscription.
  for (int i = 0; i < 1000 && launcher->events().subscriber_count() == 0; ++i) {
    // At most 1000 rounds of 5 ms, about five seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(launcher->events().subscriber_count(), 1u);
  ASSERT_EQ(invoke("emit_burst", "{\"count\": " + std::to_string(kCount) + "}")->status, 200);
  {
    std::unique_lock lock(m);
    cv.wait_for(lock, std::chrono::seconds(10),
                [&] { return stream.find("\"i\":" + std::to_string(kCount - 1) + "}") != std::string::npos; });
  }
  reader.join();
  size_t pos = 0;
  for (int i = 0; i < kCount; ++i) {
    std::string frame = "event: burst\ndata: {\"i\":" + std::to_string(i) + "}\n\n";
    auto at = stream.find(frame, pos);
    ASSERT_NE(at, std::string::npos) << "event " << i << " missing or out of order";
    // The next search starts behind this match, so event i is found only if it follows event i-1.
    pos = at + frame.size();
  }
}

TEST_F(Bridge, SlowTaskDoesNotDelayGetState) {
  std::thread slow([&] {
    auto r = invoke("slow_task");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "\"slow\"");
  });
  // Several get_state calls complete while the slow task is still waiting to be released.
  for (int i = 0; i < 5; ++i) {
    auto r = invoke("get_state");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  }
  // The latch is opened only below, so none of the five answers had to wait for slow_task to
  // finish.
  EXPECT_FALSE(probes.slow_done.load());
  probes.release_slow.count_down();
  slow.join();
  EXPECT_TRUE(probes.slow_done.load());
}

TEST_F(Bridge, CommandThreadCommandsNeverOverlap) {
  std::vector<std::thread> clients;
  // Twelve clients with five calls each make 60 calls competing for the handler.
  for (int i = 0; i < 12; ++i) {
    clients.emplace_back([&] {
      for (int j = 0; j < 5; ++j) {
        auto r = invoke("serial");
        EXPECT_TRUE(r && r->status == 200);
      }
    });
  }
  for (auto& c : clients) c.join();
  EXPECT_EQ(probes.serial_max.load(), 1);
}

TEST_F(Bridge, DialogsReachThePage) {
  httplib::Client cli("127.0.0.1", port);
  auto open = cli.Post("/api/invoke/dialog_open_file", auth(),
                       R"({"filters":[{"name":"Wii disc images","extensions":["iso","rvz"]}]})", "application/json");
  ASSERT_TRUE(open);
  EXPECT_EQ(open->body, "\"/discs/pogo.rvz\"");
  auto cancelled = cli.Post("/api/invoke/dialog_open_file", auth(), "{}", "application/json");
  // A filter whose name is a number is refused before any dialog is asked, so it uses no answer
  // and leaves no line in the log.
  auto bad = cli.Post("/api/invoke/dialog_open_file", auth(), R"({"filters":[{"name":1}]})", "application/json");
  EXPECT_EQ(bad->status, 400);
  EXPECT_EQ(cancelled->body, "null");
  auto confirm = cli.Post("/api/invoke/dialog_confirm", auth(), R"({"text":"Delete?"})", "application/json");
  EXPECT_EQ(confirm->body, "true");
  // The only scripted confirm answer is gone by now, and an unanswered question counts as no.
  auto unanswered = cli.Post("/api/invoke/dialog_confirm", auth(), R"({"text":"Again?"})", "application/json");
  EXPECT_EQ(unanswered->body, "false");
  auto message = cli.Post("/api/invoke/dialog_message", auth(), R"({"text":"Hello"})", "application/json");
  EXPECT_EQ(message->body, "null");
  auto refused = cli.Post("/api/invoke/dialog_confirm", "{}", "application/json");
  EXPECT_EQ(refused->status, 403);

  // Seven requests were posted but five lines are expected: the malformed one and the one without
  // a session never reached the dialogs.
  auto log = test::slurp(home.root() / "dialogs" / "requests.jsonl");
  EXPECT_EQ(log,
            "{\"filters\":[{\"extensions\":[\"iso\",\"rvz\"],\"name\":\"Wii disc images\"}],\"kind\":\"open_file\"}\n"
            "{\"filters\":[],\"kind\":\"open_file\"}\n"
            "{\"kind\":\"confirm\",\"text\":\"Delete?\"}\n"
            "{\"kind\":\"confirm\",\"text\":\"Again?\"}\n"
            "{\"kind\":\"message\",\"text\":\"Hello\"}\n");
}

}  // namespace
}  // namespace lumo
