/*
 * Checks the call's state machine, callbacks, cancellation and waiting, and then how requests and
 * clients are built and executed. The call tests play the executor's part themselves by calling
 * Succeed, Fail and Complete directly, with threads added where blocking or lock order matters.
 * The request tests go through clients whose synchronous executor is fed by a fake transport
 * factory, so Execute returns a call that is already settled.
 */
#include "http/http_call.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <chrono>
#include <thread>

#include "base/usage/usage_counters.h"
#include "http/http_client.h"
#include "http/http_executor.h"
#include "http/http_test_util.h"

namespace {

using http_test::FakeNet;

std::shared_ptr<HttpCall> NewCall() { return std::make_shared<HttpCall>(7, std::make_shared<HttpRequestData>()); }

// Puts a fresh call into the given state through the table's own moves.
std::shared_ptr<HttpCall> CallIn(int32_t state) {
  // One move is enough, since the table allows every other state to be reached straight from
  // pending.
  auto call = NewCall();
  if (state != 0) {
    EXPECT_TRUE(call->TransitTo(state));
  }
  EXPECT_EQ(call->state(), state);
  return call;
}

// The expected table is written out again here rather than taken from the code, so a changed entry
// in either one fails the test.
TEST(HttpCallStates, EveryMoveOfTheTable) {
  const bool expected[5][5] = {
      {false, true, true, true, true},   {true, false, true, true, true},  {false, false, false, false, false},
      {true, false, false, false, false}, {true, false, false, false, false},
  };
  for (int from = 0; from < 5; ++from) {
    for (int to = 0; to < 5; ++to) {
      // A fresh call for each pair, because a successful move would alter the starting point of
      // the next one.
      auto call = CallIn(from);
      EXPECT_EQ(call->TransitTo(to), expected[from][to]) << from << " -> " << to;
      EXPECT_EQ(call->state(), expected[from][to] ? to : from) << from << " -> " << to;
      EXPECT_EQ(HttpCall::CanTransit(from, to), expected[from][to]);
    }
  }
  // One value below and one above the range: both must be refused before the table is indexed.
  EXPECT_FALSE(HttpCall::CanTransit(-1, 0));
  EXPECT_FALSE(HttpCall::CanTransit(0, 5));
}

TEST(HttpCallStates, SucceedFailAndCancelFollowTheTable) {
  const struct {
    int32_t from;
    bool succeed, fail, cancel;
  } cases[] = {
      {0, true, true, true}, {1, true, true, true}, {2, false, false, false},
      {3, false, false, false}, {4, false, false, false},
  };
  auto response = FakeNet::Status(200);
  for (const auto& c : cases) {
    int ran = 0;
    auto a = CallIn(c.from);
    a->OnSuccess([&](auto&, auto&) { ++ran; });
    // For a call already in state 2, the registration above has just run the callback. The counter
    // is cleared so that only a run caused by Succeed is counted.
    ran = 0;
    a->Succeed(response);
    EXPECT_EQ(a->state(), c.succeed ? 2 : c.from);
    EXPECT_EQ(ran, c.succeed ? 1 : 0) << c.from;

    auto b = CallIn(c.from);
    int64_t code = 0;
    b->OnFailure([&](auto&, int64_t e, auto&) { code = e; });
    // Cleared for the same reason: registering on a call in state 3 runs the callback at once and
    // delivers the default code, -1.
    code = 0;
    b->Fail(404, response);
    EXPECT_EQ(b->state(), c.fail ? 3 : c.from);
    EXPECT_EQ(code, c.fail ? 404 : 0) << c.from;
    // TransitTo records no error code, so a call moved to state 3 that way still holds -1, and the
    // refused Fail must not overwrite it.
    EXPECT_EQ(b->error_code(), c.fail ? 404 : -1);

    auto d = CallIn(c.from);
    EXPECT_EQ(d->Cancel(), c.cancel) << c.from;
    EXPECT_EQ(d->state(), c.cancel ? 4 : c.from);
  }
}

TEST(HttpCallCallbacks, LateRegistrationRunsAtOnceOnTheRegisteringThread) {
  auto call = NewCall();
  auto response = FakeNet::Status(201);
  // No callback is registered yet, and the call must finish all the same and keep its response for
  // later registrations.
  call->Succeed(response);
  EXPECT_FALSE(call->in_progress());

  std::thread::id ran_on;
  std::shared_ptr<HttpResponse> got;
  call->OnSuccess([&](const std::shared_ptr<HttpCall>& c, const std::shared_ptr<HttpResponse>& r) {
    ran_on = std::this_thread::get_id();
    got = r;
    EXPECT_EQ(c.get(), call.get());
  });
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_EQ(got, response);

  bool failure_ran = false, complete_ran = false;
  // A failure callback stays silent on a succeeded call, while completion answers to success and
  // failure alike.
  call->OnFailure([&](auto&, int64_t, auto&) { failure_ran = true; });
  call->OnComplete([&](auto&, auto&) { complete_ran = true; });
  EXPECT_FALSE(failure_ran);
  EXPECT_TRUE(complete_ran);

  auto failed = NewCall();
  failed->Fail(-4, FakeNet::Status(-4));
  int64_t code = 0;
  bool success_ran = false;
  complete_ran = false;
  // Each registration returns the call itself, which is what lets the three be chained; the
  // success one in the middle is stored but not run.
  failed->OnFailure([&](auto&, int64_t e, auto&) { code = e; })
      ->OnSuccess([&](auto&, auto&) { success_ran = true; })
      ->OnComplete([&](auto&, auto&) { complete_ran = true; });
  EXPECT_EQ(code, -4);
  EXPECT_FALSE(success_ran);
  EXPECT_TRUE(complete_ran);

  // A pending call runs nothing at registration; a later registration replaces the earlier one.
  auto pending = NewCall();
  int first = 0, second = 0;
  pending->OnSuccess([&](auto&, auto&) { ++first; });
  pending->OnSuccess([&](auto&, auto&) { ++second; });
  pending->OnComplete([&](auto&, auto&) { ADD_FAILURE() << "not finished"; });
  // An empty callback replaces the one before it, so Complete below finds nothing to run and the
  // ADD_FAILURE is not reached.
  pending->OnComplete(nullptr);
  pending->Succeed(response);
  pending->Complete(response);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
}

// Registered between the outcome and the completion step, the callback runs once, not twice.
TEST(HttpCallCallbacks, CompletionBetweenOutcomeAndCompleteRunsOnce) {
  auto call = NewCall();
  auto response = FakeNet::Status(200);
  call->Succeed(response);
  int runs = 0;
  call->OnComplete([&](auto&, auto&) { ++runs; });
  // The registration above has already run the callback and marked completion as delivered, so
  // this returns without a second run.
  call->Complete(response);
  EXPECT_EQ(runs, 1);
  // A later registration still hears of the outcome.
  int late = 0;
  // The delivered mark holds back Complete only. OnComplete looks at the state alone, so a new
  // callback runs even after an earlier one did.
  call->OnComplete([&](auto&, auto&) { ++late; });
  EXPECT_EQ(late, 1);
}

TEST(HttpCallCallbacks, ACallbackMayUseItsCallAgain) {
  auto call = NewCall();
  int nested = 0;
  call->OnSuccess([&](const std::shared_ptr<HttpCall>& c, auto&) {
    EXPECT_EQ(c->state(), 2);
    // This runs while Succeed still holds the callback mutex on the same thread, which works only
    // because that mutex is recursive.
    c->OnComplete([&](auto&, auto&) { ++nested; });  // runs at once: already succeeded
  });
  call->Succeed(FakeNet::Status(200));
  EXPECT_EQ(nested, 1);
}

TEST(HttpCallCallbacks, ACallbackQueryingItsCallDoesNotBlockAThreadRegisteringMeanwhile) {
  auto call = NewCall();
  std::promise<void> in_callback;
  std::atomic<bool> registering{false};
  std::atomic<bool> registered{false};
  call->OnSuccess([&](const std::shared_ptr<HttpCall>& c, auto&) {
    in_callback.set_value();
    // The other thread is on its way into its registration before this callback asks.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!registering.load() && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    // Needs the state mutex while this thread holds the callback mutex. If a registration kept the
    // state mutex while waiting for the callback mutex, the two threads would block each other
    // here.
    EXPECT_EQ(c->state(), 2);
  });
  // Runs on a thread of its own, so that the test thread can give up after 10 seconds instead of
  // hanging with it.
  auto done = std::async(std::launch::async, [&] {
    std::thread worker([&] { call->Succeed(FakeNet::Status(200)); });
    in_callback.get_future().wait();
    // Raised just before the registration, to release the callback from its spin. The registration
    // then has to wait for the callback mutex until the success callback returns.
    registering = true;
    call->OnComplete([&](auto&, auto&) { registered = true; });
    worker.join();
  });
  if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "deadlock between a callback and a registration";
    // Returning is no way out: the destructor of a future from std::async waits for its task,
    // which would never end in a deadlock.
    abort();
  }
  EXPECT_TRUE(registered.load());
}

TEST(HttpCallCancel, CancelledCallCompletesButNeitherSucceedsNorFails) {
  auto call = NewCall();
  bool success = false, failure = false, complete = false;
  call->OnSuccess([&](auto&, auto&) { success = true; })
      ->OnFailure([&](auto&, int64_t, auto&) { failure = true; })
      ->OnComplete([&](auto&, auto&) { complete = true; });
  EXPECT_TRUE(call->Cancel());
  EXPECT_TRUE(call->Wait(0)) << "a cancelled call no longer blocks waiters";
  EXPECT_FALSE(call->Cancel()) << "cancelled twice";
  // The outcome comes after the cancellation, as from a transport that was still busy. The table
  // refuses both moves, so neither callback runs and no response is stored.
  call->Succeed(FakeNet::Status(200));
  call->Fail(500, FakeNet::Status(500));
  call->Complete(FakeNet::Status(200));
  EXPECT_FALSE(success);
  EXPECT_FALSE(failure);
  EXPECT_TRUE(complete);
  EXPECT_EQ(call->state(), 4);
  EXPECT_EQ(call->response(), nullptr);

  auto done = NewCall();
  done->Succeed(FakeNet::Status(200));
  EXPECT_FALSE(done->Cancel());
  EXPECT_EQ(done->state(), 2);
}

TEST(HttpCallWait, WaitIsBoundedAndReturnsAfterTheOutcomeCallback) {
  auto call = NewCall();
  // Nothing finishes this call yet, so the wait runs to its limit and must leave the call in
  // progress.
  EXPECT_FALSE(call->Wait(20)) << "a pending call times out";
  EXPECT_TRUE(call->in_progress());

  std::atomic<bool> callback_done{false};
  call->OnSuccess([&](auto&, auto&) {
    // A slow callback: the wait below must not end before it has.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    callback_done = true;
  });
  std::thread worker([&] { call->Succeed(FakeNet::Status(200)); });
  // Whether the worker has started or not, the in-progress flag is still set until the slow
  // callback returns, so this wait cannot end early.
  EXPECT_TRUE(call->Wait(5000));
  EXPECT_TRUE(callback_done.load());
  worker.join();

  // The default bound: both time-outs per attempt plus the queue allowance.
  auto data = std::make_shared<HttpRequestData>();
  data->connect_timeout_s = 3;
  data->read_timeout_s = 4;
  data->retry_budget = 2;
  // A budget of 2 means three attempts of 3 + 4 seconds each, hence 3 * 7000. A call on the stack
  // will do here, as this function needs no shared owner.
  EXPECT_EQ(HttpCall(1, data).DefaultWaitMs(), 3 * 7000 + HttpCall::kWaitQueueAllowanceMs);
}

TEST(HttpRequests, DefaultsSettersAndBaseUrl) {
  auto net = std::make_shared<FakeNet>();
  auto base = HttpClient::CreateWithExecutor("https://base.example", std::make_shared<HttpSyncExecutor>(
                                                                          http_test::FakeFactory(net)));
  auto plain = HttpClient::CreateWithExecutor("", std::make_shared<HttpSyncExecutor>(http_test::FakeFactory(net)));

  auto r = plain->NewRequest(kHttpGet, "https://h/p");
  // Refers to the request's own data, so the checks after the setters below read the changed
  // values through it.
  const HttpRequestData& d = *r->data();
  EXPECT_EQ(d.priority, 1);
  EXPECT_EQ(d.connect_timeout_s, 10);
  EXPECT_EQ(d.read_timeout_s, 10);
  EXPECT_TRUE(d.follow_redirects);
  EXPECT_EQ(d.biz_id, "");
  EXPECT_EQ(d.user_agent, "");
  EXPECT_TRUE(d.headers.empty());
  EXPECT_EQ(d.upload_speed_limit, 0);
  EXPECT_EQ(d.retry_budget, 0);
  EXPECT_EQ(d.method, kHttpGet);

  // Only a URL with a leading slash on a client with a non-empty base is joined; a relative path
  // without the slash, an empty URL and a full URL pass unchanged.
  const struct {
    std::shared_ptr<HttpClient> client;
    std::string url, out;
  } urls[] = {
      {base, "/upload", "https://base.example/upload"},
      {base, "upload", "upload"},
      {base, "", ""},
      {base, "https://other/x", "https://other/x"},
      {plain, "/upload", "/upload"},
  };
  for (const auto& u : urls) EXPECT_EQ(u.client->NewRequest(kHttpPost, u.url)->data()->url, u.out) << u.url;

  // Setting X-A twice keeps the last value. The two spellings of content-type are separate keys
  // until SetBodyWithContentType removes both and puts in its own.
  r->SetBizId("crash")
      ->SetPriority(0)
      ->SetUserAgent("ua/1")
      ->SetHeader("X-A", "1")
      ->SetHeader("X-A", "2")
      ->SetHeader("content-type", "text/plain")
      ->SetHeader("CONTENT-TYPE", "text/html")
      ->SetBodyWithContentType("{}", "application/json")
      ->SetConnectTimeout(3)
      ->SetReadTimeout(4)
      ->SetUploadSpeedLimit(99);
  EXPECT_EQ(d.biz_id, "crash");
  EXPECT_EQ(d.priority, 0);
  EXPECT_EQ(d.user_agent, "ua/1");
  EXPECT_EQ(d.headers, (std::map<std::string, std::string>{{"Content-Type", "application/json"}, {"X-A", "2"}}));
  EXPECT_EQ(d.body, "{}");
  EXPECT_EQ(d.connect_timeout_s, 3);
  EXPECT_EQ(d.read_timeout_s, 4);
  EXPECT_EQ(d.upload_speed_limit, 99);
}

TEST(HttpRequests, ExecuteCountsRequestsAndNeedsItsClient) {
  auto net = std::make_shared<FakeNet>();
  auto client = HttpClient::CreateWithExecutor("", std::make_shared<HttpSyncExecutor>(http_test::FakeFactory(net)));
  auto request = client->NewRequest(kHttpGet, "https://h/a");
  // The counter is compared with its value from before, so requests sent earlier in the same
  // process do not matter.
  const int64_t before = UsageCounters::Snapshot()[UsageCounters::kHttpRequests];
  auto call = request->Execute();
  ASSERT_TRUE(call);
  EXPECT_EQ(call->state(), 2);
  EXPECT_EQ(UsageCounters::Snapshot()[UsageCounters::kHttpRequests], before + 1);

  // Drops the only strong reference. The request holds its client weakly and must then return an
  // empty call.
  client.reset();
  EXPECT_EQ(request->Execute(), nullptr) << "the client is gone";
}

// Making this client starts no thread, since the pool adds workers only when a request is
// submitted.
TEST(HttpRequests, TheProcessClientIsOneAndHasNoBaseUrl) {
  auto a = HttpClient::GetInstance();
  EXPECT_EQ(a, HttpClient::GetInstance());
  EXPECT_EQ(a->base_url(), "");
  EXPECT_EQ(a->executor()->GetMaxThreads(), HttpPoolExecutor::kDefaultMaxThreads);
}

}  // namespace
