// Webhook posts against a loopback HTTP receiver.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "desktop/webhook.hpp"
#include "support/dispatch.hpp"
#include "support/http_test_server.hpp"
#include "support/temp_dir.hpp"

namespace korvalin::testing {
namespace {

using std::chrono::steady_clock;

CallResult send(const std::shared_ptr<AppCore>& app, const std::string& url, const std::string& text) {
  return dispatch(app, "send_webhook", OutJson{{"url", url}, {"text", text}}.dump(), std::chrono::seconds(15));
}

// The lambda holds its own copy of the status, so the answer stays valid after this function
// returns.
HttpTestServer::Answer status_answer(int status) {
  return [status](const HttpRequest&) { return http_response(status); };
}

TEST(Webhook, PostsTheBodyByteForByte) {
  HttpTestServer server(status_answer(204));
  auto app = make_app_core();
  struct Case {
    std::string text;
    std::string body;
  };
  // The same text stands under three keys. Quote, backslash, newline and the control byte 0x01 are
  // escaped, while 0x7f, the slash and UTF-8 text pass as they are. The 0x7f is spliced in as an
  // ordinary literal because a raw string does not process escapes.
  for (const Case& c : {
           Case{"abc", R"({"content":"abc","message":"abc","text":"abc"})"},
           Case{"", R"({"content":"","message":"","text":""})"},
           Case{"q\"b\\l\n\x01\x7f/", R"({"content":"q\"b\\l\n\u0001)"
                                      "\x7f"
                                      R"(/","message":"q\"b\\l\n\u0001)"
                                      "\x7f"
                                      R"(/","text":"q\"b\\l\n\u0001)"
                                      "\x7f"
                                      R"(/"})"},
           Case{"[Korvalin] t \xe2\x80\x94 \xe2\x9c\x93 \xed\x95\x9c",
                "{\"content\":\"[Korvalin] t \xe2\x80\x94 \xe2\x9c\x93 \xed\x95\x9c\",\"message\":\"[Korvalin] t "
                "\xe2\x80\x94 \xe2\x9c\x93 \xed\x95\x9c\",\"text\":\"[Korvalin] t \xe2\x80\x94 \xe2\x9c\x93 "
                "\xed\x95\x9c\"}"},
       }) {
    const auto r = send(app, server.url("/hook?x=1"), c.text);
    ASSERT_TRUE(r.reply.ok) << r.reply.error;
    EXPECT_EQ(r.reply.json, "null");
    const auto req = server.requests().back();
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/hook?x=1");
    EXPECT_EQ(req.header("Content-Type"), "application/json");
    // An Expect header would ask the receiver for an interim answer before the body is sent, which
    // a simple receiver may not give.
    EXPECT_EQ(req.header("Expect"), std::nullopt);
    EXPECT_EQ(req.body, c.body);
  }
  // For "abc" the keys and punctuation take 37 bytes and the text three times 3, together 46. This
  // pins the compact form without spaces.
  EXPECT_EQ(server.requests()[0].body.size(), 46u);
}

TEST(Webhook, StatusCodes) {
  auto app = make_app_core();
  // Everything below 400 that is tried here counts as delivered, including a 302 that is given no
  // Location to follow.
  for (int status : {200, 201, 204, 302, 399}) {
    HttpTestServer server(status_answer(status));
    EXPECT_EQ(send(app, server.url("/h"), "x").reply.json, "null") << status;
  }
  for (int status : {400, 404, 500, 503}) {
    HttpTestServer server(status_answer(status));
    EXPECT_EQ(send(app, server.url("/h"), "x").reply.error,
              "webhook: " + server.url("/h") + ": status code " + std::to_string(status));
  }
}

TEST(Webhook, RedirectsStayOnHttp) {
  auto app = make_app_core();
  HttpTestServer target(status_answer(404));
  // A 307 keeps the method and the body, so the target must receive the same JSON. The handler
  // refers to target, which therefore has to be declared first and outlive the hop.
  HttpTestServer hop([&](const HttpRequest&) { return http_response(307, {"Location: " + target.url("/final")}); });
  // The error names the address that gave the final status first, and the configured one after it.
  EXPECT_EQ(send(app, hop.url("/first"), "x").reply.error,
            "webhook: " + target.url("/final") + ": status code 404 (redirected from " + hop.url("/first") + ")");
  EXPECT_EQ(target.requests().at(0).body, R"({"content":"x","message":"x","text":"x"})");

  for (const char* location : {"file:///etc/passwd", "ftp://127.0.0.1/x"}) {
    HttpTestServer away([&](const HttpRequest&) { return http_response(302, {std::string("Location: ") + location}); });
    const auto r = send(app, away.url("/"), "x");
    EXPECT_TRUE(r.reply.error.starts_with("webhook: ")) << r.reply.error;
    // The receiver saw only the first post, and the redirect to another scheme ended in an error
    // instead of a second request.
    EXPECT_EQ(away.requests().size(), 1u);
  }
}

TEST(Webhook, SchemeIsCheckedByteForByte) {
  auto app = make_app_core();
  // The check ignores neither case nor a leading blank, and the prefix must be complete: "http:/"
  // is one character short of it.
  for (const char* url : {"HTTPS://127.0.0.1/", "Http://127.0.0.1/", " http://127.0.0.1/", "http:/", "https:/x",
                          "ftp://127.0.0.1/", "", "httpx://a"}) {
    EXPECT_EQ(send(app, url, "x").reply.error, "webhook URL must start with http(s)://") << url;
  }
  // Seven bytes pass the check and fail in the client.
  const auto r = send(app, "http://", "x");
  EXPECT_TRUE(r.reply.error.starts_with("webhook: ")) << r.reply.error;
  EXPECT_TRUE(desktop::webhook_scheme_allowed("https://"));
}

TEST(Webhook, SilentReceiverHitsTheTimeLimit) {
  HttpTestServer silent([](const HttpRequest&) { return std::nullopt; });
  const auto start = steady_clock::now();
  // Called directly instead of through the command, because only this function takes the time
  // limit as an argument.
  const auto status = desktop::post_webhook(silent.url("/"), "x", std::chrono::milliseconds(400));
  const auto took = steady_clock::now() - start;
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(status.error().starts_with("webhook: ")) << status.error();
  EXPECT_NE(status.error().find("timed out"), std::string::npos) << status.error();
  // The lower bound leaves 50 ms of slack below the 400 ms limit and shows that the post did wait;
  // the upper one shows that the limit ended it.
  EXPECT_GE(took, std::chrono::milliseconds(350));
  EXPECT_LT(took, std::chrono::seconds(3));
}

TEST(Webhook, ResponseBodyIsNeverRead) {
  // The head announces a body that never comes: the post is done at the end of the head.
  HttpTestServer server([](const HttpRequest&) { return http_response(200, {}, std::size_t{1} << 30); });
  auto app = make_app_core();
  const auto start = steady_clock::now();
  EXPECT_EQ(send(app, server.url("/"), "x").reply.json, "null");
  // The announced body is 1 GiB. A client that waited for it would not finish this soon.
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(3));
}

TEST(Webhook, ConcurrentPostsAreIndependent) {
  // Each answer waits until the receiver holds both requests: posts made one after the other never get there.
  std::mutex mu;
  std::condition_variable arrived;
  int requests = 0;
  std::vector<bool> saw_both;
  HttpTestServer server([&](const HttpRequest&) {
    std::unique_lock lock(mu);
    ++requests;
    arrived.notify_all();
    // The wait releases the mutex, so the second handler can enter and raise the count to 2. If
    // posts ran in sequence, the first would wait its 5 seconds with the count at 1 and record
    // false.
    saw_both.push_back(arrived.wait_for(lock, std::chrono::seconds(5), [&] { return requests == 2; }));
    return http_response(200);
  });
  auto app = make_app_core();
  CallResult a, b;
  std::thread ta([&] { a = send(app, server.url("/a"), "one"); });
  std::thread tb([&] { b = send(app, server.url("/b"), "two"); });
  ta.join();
  tb.join();
  EXPECT_EQ(a.reply.json, "null");
  EXPECT_EQ(b.reply.json, "null");
  // Read without the mutex: each handler records its result before it answers, and both answers
  // have arrived once the threads are joined.
  EXPECT_EQ(saw_both, (std::vector<bool>{true, true}));
}

// https_proxy on loopback and a name that is not: the post goes through the proxy's tunnel, so nothing reaches a
// server when the proxy refuses the tunnel or closes it, and the post must fail.
TEST(Webhook, ThroughAProxyOnlyTheServersStatusCounts) {
  auto app = make_app_core();
  struct Case {
    const char* what;
    std::string answer;
    const char* error_names;
  };
  for (const Case& c : {Case{"tunnel opened, then closed", "HTTP/1.1 200 Connection established\r\n\r\n", ""},
                        Case{"tunnel refused", "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", "403"}}) {
    HttpTestServer proxy([&](const HttpRequest&) { return c.answer; }, true);
    // Both spellings of no_proxy are overridden, since an exemption inherited from the environment
    // could let the post bypass the proxy.
    const ScopedEnv via("https_proxy", proxy.url("")), no_proxy("no_proxy", nullptr),
        no_proxy_upper("NO_PROXY", nullptr);
    // Names under .invalid never resolve, so the post can get anywhere only by handing the name to
    // the proxy.
    const auto r = send(app, "https://hook.invalid/alert", "x");
    // The 200 that opens the tunnel is the proxy's answer, not the server's, and must not be
    // reported as a delivered post.
    EXPECT_FALSE(r.reply.ok) << c.what << " answered " << r.reply.json;
    EXPECT_TRUE(r.reply.error.starts_with("webhook: ")) << c.what << ": " << r.reply.error;
    EXPECT_NE(r.reply.error.find(c.error_names), std::string::npos) << c.what << ": " << r.reply.error;
    const auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 1u) << c.what;
    EXPECT_EQ(requests[0].method, "CONNECT");
    // The proxy is told just the host and the default https port; the path /alert belongs inside
    // the tunnel.
    EXPECT_EQ(requests[0].target, "hook.invalid:443");
  }
}

}  // namespace
}  // namespace korvalin::testing
