// Protected keys as agents meet them over the socket, with the real registry, meter and broker behind.

#include <gmock/gmock.h>

#include "agent/server_fixture.h"
#include "agent/stand_ins.h"
#include "proxy/in_memory_meter.h"
#include "proxy/velocity_stop.h"

namespace sorvane::test {
namespace {

using agent::AgentOp;
using agent::AgentRequest;
using agent::AgentResponse;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;
using ::testing::StartsWith;

constexpr std::string_view kKey = "sk-ant-made-up-provider-key-0001", kPlain = "made-up-value-of-the-shop";

class FakeServing final : public proxy::ProxyServing {
 public:
  std::uint16_t start() override { return *(port_ = 4711); }
  void stop() override { port_.reset(); }
  std::optional<std::uint16_t> port() const override { return port_; }
  std::optional<std::uint16_t> port_;
};

class NoProcesses final : public proxy::ProcessWatch {
 public:
  Watched watch(pid_t process, std::function<void()>) override {
    watched.push_back(process);
    return {State::impossible, 0};
  }
  void forget(std::uint64_t) override {}
  std::vector<pid_t> watched;
};

class StandIns : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    app_ = environment("app");
    key_ = secret("Claude", kKey);
    bound(app_, "FIRST", secret("plain", kPlain));
    bound(app_, "ANTHROPIC_API_KEY", key_);
    bound(app_, "ANTHROPIC_BASE_URL", secret("own url", "https://own.example"));
    only_ = environment("only");
    bound(only_, "ANTHROPIC_API_KEY", key_);
    grants_.set({grant("scoped", "app", false), grant("reading", "app", true), grant("other", {}, false)});
    vault_.observeProtection([this](const auto&) { serve(); });
    vault_.protectSecret(key_.id, vault::ProxyProvider::anthropic);
  }
  void TearDown() override {
    ServerFixture::TearDown();
    broker_.stop();
  }
  void serve() { broker_.serve(vault_.protection().settings->protectedSecrets); }
  proxy::LocalProxyBroker* proxy() override { return &broker_; }

  AgentRequest beginning(const std::string& environment, std::int64_t seconds = 3600, agent::Payload payload = {}) {
    AgentRequest made = request(AgentOp::beginTaskSession, {}, environment);
    made.durationSeconds = seconds;
    made.payload = std::move(payload);
    made.payload["client"] = "another local_proxy_v1";
    return made;
  }
  AgentRequest under(AgentOp op, const AgentResponse& session) {
    AgentRequest made = request(op);
    made.taskSession = session.sessions.value().front().id;
    return made;
  }
  AgentRequest rendering(std::optional<std::string> environment) {
    AgentRequest made = request(AgentOp::renderEnv, {}, std::move(environment));
    made.payload = {{"client", "local_proxy_v1"}, {"purpose", "command"}};
    return made;
  }
  static std::vector<std::string> texts(const AgentResponse& response) {
    std::vector<std::string> lines;
    for (const auto& line : response.lines.value()) lines.emplace_back(line.view());
    return lines;
  }

  proxy::LocalProxyGrants registry_{clock_};
  proxy::InMemoryProxyMeter meter_{clock_};
  proxy::VelocityStop velocity_{meter_, clock_};
  FakeServing serving_;
  NoProcesses processes_;
  proxy::ProxyOptions options_;
  proxy::LocalProxyBroker broker_{
      {clock_, registry_, velocity_, serving_, processes_, [this] { return options_; }, {}}};
  vault::Project app_, only_;
  vault::Secret key_;
};

TEST_F(StandIns, areShownToTheirClientInTheirPlaceAndNothingElseIs) {
  const AgentResponse begun = ask(granted(beginning("app"), "scoped"));
  ASSERT_TRUE(begun.ok) << begun.error.value_or("");
  EXPECT_THAT(provider_.asked.all().back().context.details,
              ::testing::Contains("In place of the protected key of Anthropic it gets a stand-in that works on this "
                                  "computer only and may spend at most $5.00."));
  EXPECT_THAT(
      begun.warnings.value(),
      ElementsAre("ANTHROPIC_BASE_URL: sorvane set this to its local proxy for a protected key, in place of the "
                  "environment's own value."));
  const AgentResponse got = ask(granted(under(AgentOp::taskSessionEnv, begun), "scoped"));
  EXPECT_THAT(texts(got),
              ElementsAre(StartsWith("# generated"), "FIRST=‹redacted›", StartsWith("ANTHROPIC_API_KEY=qzt_local_"),
                          "ANTHROPIC_BASE_URL=http://127.0.0.1:4711/anthropic"));
  const std::string line = texts(got)[2];
  const auto grant = registry_.lookUp(std::string_view(line).substr(line.find('=') + 1));
  ASSERT_NE(grant, nullptr);
  EXPECT_EQ(grant->credentials.at(vault::ProxyProvider::anthropic).value.view(), kKey);
  EXPECT_EQ(grant->limits.budgetMicros, 5'000'000);
  EXPECT_EQ(grant->taskSessionId, begun.sessions->front().id);
  EXPECT_EQ(begun.sessions->front().proxy.value().display, "qzt_local_" + grant->lookupId);
  EXPECT_FALSE(ask(granted(under(AgentOp::taskSessionEnv, begun), "other")).ok);

  AgentRequest run = under(AgentOp::runEnv, begun);
  run.payload = {{"command", R"(["make"])"}};
  const AgentResponse ran = ask(granted(std::move(run), "scoped"));
  EXPECT_THAT(std::string(ran.value.value().view()), HasSubstr("ANTHROPIC_BASE_URL=http://127.0.0.1:4711/anthropic"));
  EXPECT_THAT(std::string(ran.value->view()), HasSubstr("ANTHROPIC_API_KEY=‹redacted›"));

  EXPECT_TRUE(ask(granted(under(AgentOp::endTaskSession, begun), "scoped")).ok);
  EXPECT_FALSE(broker_.isLive(grant->lookupId));
}

TEST_F(StandIns, whatCannotBeHadIsRefusedBeforeAnybodyIsAsked) {
  struct Case {
    AgentRequest request;
    std::string_view code;
  };
  AgentRequest outdated = beginning("app");
  outdated.payload["client"] = "local_proxy_v10";
  Case cases[] = {
      {std::move(outdated), "proxy_client_outdated"},
      {beginning("app", 28'801), "invalid_duration"},
      {beginning("app", 86'401), "invalid_duration"},
      {beginning("app", 3600, {{"proxy_budget_cents", "5001"}}), "proxy_budget_above_ceiling"},
      {beginning("app", 3600, {{"proxy_models", R"(["a", 1])"}}), "proxy_models_invalid"},
  };
  for (Case& item : cases) {
    EXPECT_EQ(ask(granted(std::move(item.request), "scoped")).errorCode, item.code);
  }
  serving_.stop();
  EXPECT_EQ(ask(granted(beginning("app"), "scoped")).errorCode, "proxy_unavailable");
  EXPECT_THAT(provider_.asked.all(), IsEmpty());
}

TEST_F(StandIns, aSessionOfStandInsOnlyMayLastAsLongAsTheOwnerAllows) {
  options_.limits.longestSessionSeconds = 604'800;
  EXPECT_EQ(ask(granted(beginning("app", 604'800), "other")).errorCode, "invalid_duration");
  EXPECT_TRUE(ask(granted(beginning("only", 604'800), "other")).ok);
  EXPECT_EQ(ask(granted(beginning("only", 604'801), "other")).errorCode, "invalid_duration");
}

TEST_F(StandIns, aStoppedStandInOrAChangedProtectionEndsTheUse) {
  const AgentResponse begun = ask(granted(beginning("app"), "scoped"));
  broker_.endAll();
  EXPECT_EQ(ask(granted(under(AgentOp::taskSessionEnv, begun), "scoped")).errorCode, "proxy_grant_ended");
  // The protection is lifted while the owner is asked.
  provider_.answer = [this](const Asked&) {
    vault_.unprotectSecret(key_.id);
    return std::optional(true);
  };
  EXPECT_EQ(ask(granted(beginning("app"), "scoped")).errorCode, "proxy_approval_changed");
  EXPECT_THAT(broker_.statuses(), IsEmpty());
}

TEST_F(StandIns, aCommandOfTheCallersOwnGetsAStandInThatEndsWithIt) {
  const AgentResponse got = ask(granted(rendering("app"), "scoped"));
  ASSERT_TRUE(got.ok) << got.error.value_or("");
  EXPECT_THAT(texts(got),
              ElementsAre(StartsWith("# generated"), "FIRST=‹redacted›", StartsWith("ANTHROPIC_API_KEY=qzt_local_"),
                          "ANTHROPIC_BASE_URL=http://127.0.0.1:4711/anthropic"));
  EXPECT_THAT(got.publicNames.value(), ElementsAre("ANTHROPIC_BASE_URL"));
  ASSERT_THAT(provider_.asked.all(), SizeIs(1));
  EXPECT_THAT(provider_.asked.all().front().context.details, ElementsAre(HasSubstr("it gets a stand-in")))
      << "no raw value leaves, so the question says none does";
  EXPECT_THAT(processes_.watched, ElementsAre(::getpid()));
  AgentRequest ended = request(AgentOp::proxyRunEnded);
  ended.payload = {{"proxyRun", got.proxyRun.value()}};
  ask(granted(std::move(ended), "other"));
  EXPECT_THAT(broker_.statuses(), SizeIs(1)) << "another client's run";
  AgentRequest own = request(AgentOp::proxyRunEnded);
  own.payload = {{"proxyRun", got.proxyRun.value()}};
  EXPECT_TRUE(ask(granted(std::move(own), "scoped")).ok);
  EXPECT_THAT(broker_.statuses(), IsEmpty());

  AgentRequest plain = request(AgentOp::renderEnv, {}, "app");
  EXPECT_EQ(ask(granted(std::move(plain), "reading")).errorCode, "protected_key");
  EXPECT_THAT(provider_.asked.all(), SizeIs(1));
  EXPECT_EQ(ask(granted(request(AgentOp::getSecret, "Claude", "app"), "reading")).errorCode, "protected_key");
}

TEST_F(StandIns, usageIsThatOfTheCallersOwnPoolsRoundedUp) {
  const AgentResponse begun = ask(granted(beginning("app", 3600, {{"proxy_budget_cents", "200"}}), "scoped"));
  const auto& lookupId = broker_.statuses().front().summary.display.substr(std::string("qzt_local_").size());
  const auto admitted = velocity_.reserve(lookupId, 30'000);
  velocity_.settle(lookupId, std::get<proxy::Admitted>(admitted).id, 20'001);
  const AgentResponse usage = ask(granted(request(AgentOp::proxyUsage), "scoped"));
  EXPECT_EQ(usage.usage.value().percent, 2);
  EXPECT_EQ(usage.usage->used, "$0.03");
  EXPECT_EQ(usage.usage->allowance, "$2.00");
  EXPECT_EQ(usage.sessions.value().front().proxy.value().spentCents, 3);
  EXPECT_EQ(ask(granted(request(AgentOp::proxyUsage), "other")).usage.value().percent, 0);
}

TEST_F(StandIns, aKeyFileHoldsStandInsWithTheirAddressAndNoRealKey) {
  const AgentResponse begun = ask(granted(beginning("app"), "scoped"));
  AgentRequest made = under(AgentOp::keyEnvFile, begun);
  made.arg = (folder_.path() / "keys.env").string();
  const AgentResponse response = ask(granted(std::move(made), "scoped"));
  ASSERT_TRUE(response.ok) << response.error.value_or("");
  const std::string text(base::textOf(files_.read(folder_.path() / "keys.env").value().bytes));
  EXPECT_THAT(text, StartsWith("# sorvane compatibility .env: short-lived sorvane keys only"));
  EXPECT_THAT(text, HasSubstr("ANTHROPIC_API_KEY=qzt_local_"));
  EXPECT_THAT(text, HasSubstr("ANTHROPIC_BASE_URL=http://127.0.0.1:4711/anthropic"));
  EXPECT_THAT(text, Not(HasSubstr(kPlain)));
  EXPECT_THAT(text, Not(HasSubstr(kKey)));
}

}  // namespace
}  // namespace sorvane::test
