// What the owner does with protected keys: which changes ask, and what the question says that they widen.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "owner_actions_fixture.h"
#include "proxy/options.h"

namespace sorvane::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr const char* kAuthority = R"(-----BEGIN CERTIFICATE-----
MIIBjzCCATWgAwIBAgIUDBKfM1O43pz6YxXxbfw01/R5NKEwCgYIKoZIzj0EAwIw
HDEaMBgGA1UEAwwRTWFkZS11cCBhdXRob3JpdHkwIBcNMjYxMTIxMTQ1OTUyWhgP
MjEyNjEwMjgxNDU5NTJaMBwxGjAYBgNVBAMMEU1hZGUtdXAgYXV0aG9yaXR5MFkw
EwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEJAjf/DBsq2+I+65ZErz4k7K+60yWXwSq
EUoh/shv5jiPbJf5BrqsRhns7senJDYL0seytXzKsoIAWyo528GYFaNTMFEwHQYD
VR0OBBYEFHneug9iUkPX9AFLM3KibGsnwm/NMB8GA1UdIwQYMBaAFHneug9iUkPX
9AFLM3KibGsnwm/NMA8GA1UdEwEB/wQFMAMBAf8wCgYIKoZIzj0EAwIDSAAwRQIh
AOHQzKRYxs9hVt21skh+JMRtDc697vkwozXp/jAFHXqBAiAOBp5fCWEZGOO1Vkjk
d34BgLL8fjUxMGLKLToNCPchNQ==
-----END CERTIFICATE-----
)";

class ProxyActions : public OwnerActions {
 protected:
  base::Json document(Payload payload) {
    const AgentResponse response = act(std::move(payload));
    EXPECT_TRUE(response.document) << response.error.value_or("");
    return response.document ? *base::parseJson(response.document->view()) : base::Json::object();
  }
  std::string value(const AgentResponse& response) {
    return response.value ? std::string(response.value->view()) : response.error.value_or("");
  }
  proxy::ProxyOptions options() { return *proxy::decodeOptions(vault().protection().settings->options); }
  bool isProtected(const std::string& name) {
    return vault().protection().settings->protectedSecrets.contains(vault().records()->secretByName(name)->id);
  }
  void addCall(const std::string& client, const std::string& environment, proxy::Micros micros) {
    proxy::ProxyCallRecord record;
    record.at = clock_.now();
    record.client = client;
    record.environment = environment;
    record.grant = "abcdefghijklmnop";
    record.model = "made-up-model";
    record.chargedMicros = micros;
    proxy_.lines.push_back(proxy::encodeCall(record));
  }
};

TEST_F(ProxyActions, theProviderIsToldByTheKeyOrItsNamesAndElseMustBeSaid) {
  makeProviderKeys();
  const AgentResponse unclear = act({{"action", "proxyProtect"}, {"name", "KEY"}});
  EXPECT_EQ(unclear.errorCode, "provider_unclear");
  EXPECT_THAT(*unclear.error, HasSubstr("Say it with --provider: anthropic, openai or openrouter."));
  EXPECT_THAT(value(act({{"action", "proxyProtect"}, {"name", "CLAUDE"}, {"provider", "else"}})),
              StartsWith("Choose anthropic, openai or openrouter"));
  EXPECT_FALSE(isProtected("CLAUDE"));
  vault().createSecret(newSecret("OPENAI_API_KEY", "a-made-up-key-without-a-shape"));
  EXPECT_THAT(value(act({{"action", "proxyProtect"}, {"name", "OPENAI_API_KEY"}})),
              StartsWith("'OPENAI_API_KEY' is protected as a key of OpenAI. "));
  EXPECT_TRUE(isProtected("OPENAI_API_KEY"));
  EXPECT_TRUE(asked_.empty()) << "to protect narrows";
}

TEST_F(ProxyActions, aProtectedKeyIsRedirectedOrExportedOnlyWithReason) {
  makeProviderKeys();
  vault().bind(idOf("app"), {"PROTECTED", vault().records()->secretByName("PROTECTED")->id, {}, {}});
  EXPECT_TRUE(act({{"action", "proxyProtect"}, {"name", "PROTECTED"}}).ok);
  for (const Payload& payload : {Payload{{"action", "exportOne"}, {"name", "app"}},
                                 Payload{{"action", "exportSecrets"}, {"selection", R"([["PROTECTED","A"]])"}}}) {
    EXPECT_FALSE(act(payload).ok);
  }
  EXPECT_TRUE(asked_.empty()) << "nobody is asked for what is refused anyway";
  answer_ = ApprovalResult::denied;
  EXPECT_FALSE(act({{"action", "proxyProtect"}, {"name", "PROTECTED"}, {"provider", "openrouter"}}).ok);
  EXPECT_THAT(details_.at(0), HasSubstr("sends the key to OpenRouter from then on, in place of OpenAI."));
  details_.clear();
  EXPECT_FALSE(act({{"action", "proxyConfirm"}}).ok);
  EXPECT_THAT(details_, ::testing::IsSupersetOf({std::string("Keys that they protect: PROTECTED. Every other key is "
                                                             "delivered as it is."),
                                                 std::string("Budget of a session: $5.00."),
                                                 std::string("Calls to providers go through: no proxy.")}));
}

TEST_F(ProxyActions, toUnprotectSaysWhatFollows) {
  makeProviderKeys();
  const auto id = vault().records()->secretByName("PROTECTED")->id;
  vault().bind(idOf("app"), {"PROTECTED", id, {}, {}});
  answer_ = ApprovalResult::denied;
  act({{"action", "proxyUnprotect"}, {"name", "PROTECTED"}});
  EXPECT_TRUE(isProtected("PROTECTED"));
  EXPECT_THAT(details_, ElementsAre(HasSubstr("every program that gets an environment with it gets the real key"),
                                    "Environments that use it: app.", "Task sessions that use it end."));
  answer_ = ApprovalResult::byApplication;
  revoker_.take();
  EXPECT_TRUE(act({{"action", "proxyUnprotect"}, {"name", "PROTECTED"}}).ok);
  EXPECT_FALSE(isProtected("PROTECTED"));
  EXPECT_EQ(revoker_.take().size(), 1u);
  asked_.clear();
  EXPECT_EQ(act({{"action", "proxyUnprotect"}, {"name", "PROTECTED"}}).error,
            "'PROTECTED' is not protected. Nothing was changed.");
  EXPECT_TRUE(asked_.empty());
}

TEST_F(ProxyActions, onlyALimitThatWidensAsksAndTheQuestionSaysHow) {
  struct Row {
    Payload given;
    std::vector<std::string> details;  ///< none: nobody is asked
  };
  // Each row begins where the one before it ended.
  const Row rows[] = {
      {{{"budgetCents", "400"}, {"requestsPerMinute", "60"}}, {}},
      {{{"budgetCents", "450"}, {"requestsPerMinute", "30"}}, {"Budget of a session: $4.50, was $4.00."}},
      {{{"longestSessionSeconds", "604800"}}, {"Longest session: 7 days, was 8 hours."}},
      {{{"models", R"(["anthropic:a","openai:b"])"}}, {}},
      {{{"models", R"(["anthropic:a"])"}}, {}},
      {{{"models", R"(["anthropic:a","anthropic:c"])"}},
       {"Allowed models: anthropic:a, anthropic:c, was anthropic:a."}},
      {{{"models", "[]"}}, {"Allowed models: any that has a price, was anthropic:a, anthropic:c."}},
      {{{"velocityCents", "100"}}, {}},
      {{{"velocityCents", "50"}}, {}},
      {{{"velocityCents", ""}}, {"A stand-in pauses when it spends this within a minute: never, was $0.50."}},
      {{{"strict", "true"}}, {}},
      {{{"strict", "false"}}, {"Unknown fields: passed on, was refused."}},
      {{{"outboundProxy", "http://proxy.example:8080"}},
       {"Calls to providers go through: http://proxy.example:8080, was no proxy."}},
      {{{"outboundProxy", ""}}, {"Calls to providers go through: no proxy, was http://proxy.example:8080."}},
      {{{"authority", kAuthority}},
       {"Certificate authority that may vouch for providers, beside the system's: one that you give, was none."}},
      {{{"authority", ""}}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.given.begin()->first + " " + row.given.begin()->second);
    Payload payload = row.given;
    payload["action"] = "proxyLimitsSet";
    const proxy::ProxyOptions before = options();
    if (!row.details.empty()) {
      answer_ = ApprovalResult::denied;
      EXPECT_EQ(act(payload).error, "approval denied");
      EXPECT_EQ(options(), before);
      answer_ = ApprovalResult::byApplication;
    }
    asked_.clear();
    details_.clear();
    EXPECT_TRUE(act(payload).ok);
    EXPECT_NE(options(), before);
    EXPECT_EQ(details_, row.details);
    EXPECT_EQ(asked_.empty(), row.details.empty());
  }
  EXPECT_EQ(document({{"action", "proxyLimitsGet"}}).at("limits").at("budgetCents"), 450);
}

TEST_F(ProxyActions, limitsOutOfTheirRangeChangeNothing) {
  const std::pair<Payload, const char*> rows[] = {
      {{{"budgetCents", "0"}}, "Choose a budget from $0.01 to $10,000."},
      {{{"budgetCents", "1000000"}, {"budgetCeilingCents", "999999"}},
       "The most an agent may ask for must be at least the budget and at most $10,000."},
      {{{"maxBodyBytes", "1023"}}, "Choose a request size from 1 KB to 32 MB."},
      {{{"models", R"(["anthropic:with space"])"}},
       "Allowed models: at most 64 per provider, each a plain model name."},
      {{{"models", R"(["claude-x"])"}}, "Write a model as its provider, a colon and its name"},
      {{{"velocityCents", "0"}}, "Choose at least $0.01 a minute, or off."},
      {{{"outboundProxy", "http://name:password@proxy.example:80"}}, "Write the outbound proxy as http://host:port"},
      {{{"outboundProxy", "https://proxy.example:80"}}, "Write the outbound proxy as http://host:port"},
      {{{"outboundProxy", "http://proxy.example:80/path"}}, "Write the outbound proxy as http://host:port"},
      {{{"outboundProxy", "http://proxy.example:99999"}}, "Write the outbound proxy as http://host:port"},
      {{{"authority", "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----"}},
       "The extra certificate authority holds no certificate"},
      {{{"authority", "-----BEGIN PRIVATE KEY-----\nTUFERQ==\n-----END PRIVATE KEY-----"}},
       "The extra certificate authority holds no"},
  };
  for (const auto& [given, sentence] : rows) {
    Payload payload = given;
    payload["action"] = "proxyLimitsSet";
    EXPECT_THAT(value(act(payload)), AllOf(StartsWith(sentence), HasSubstr("Nothing was changed.")));
  }
  EXPECT_EQ(options(), proxy::ProxyOptions());
  EXPECT_TRUE(asked_.empty());
}

TEST_F(ProxyActions, whatWasAllowedIsNotWrittenOverOtherChanges) {
  whileAsked_ = [this] {
    whileAsked_ = nullptr;
    EXPECT_TRUE(act({{"action", "proxyLimitsSet"}, {"budgetCents", "5"}}).ok);
  };
  EXPECT_THAT(value(act({{"action", "proxyLimitsSet"}, {"requestsPerMinute", "500"}})),
              StartsWith("The proxy's limits were changed in the meantime."));
  EXPECT_EQ(options().limits.budgetCents, 5);
  EXPECT_EQ(options().limits.requestsPerMinute, 120);
}

TEST_F(ProxyActions, theStatusShowsKeysStandInsAndNotices) {
  makeProviderKeys();
  vault().bind(idOf("app"), {"PROTECTED", vault().records()->secretByName("PROTECTED")->id, {}, {}});
  const base::Json status = document({{"action", "proxyStatus"}});
  EXPECT_EQ(status.at("port"), 4711);
  EXPECT_EQ(status.at("keys").at(0).at("provider"), "openai");
  EXPECT_EQ(status.at("keys").at(0).at("environments"), base::Json::array({"app"}));
  EXPECT_EQ(status.at("standIns").size(), 2u);
  EXPECT_EQ(status.at("standIns").at(0).at("spentCents"), 120);
  EXPECT_EQ(status.at("notices"), base::Json::array({"Something to read."}));
}

TEST_F(ProxyActions, aStandInIsNamedByABeginningThatIsItsAlone) {
  EXPECT_THAT(value(act({{"action", "proxyEndGrant"}, {"id", "ab"}})), StartsWith("More than one stand-in begins"));
  EXPECT_THAT(value(act({{"action", "proxyEndGrant"}, {"id", "qzt_local_"}})), StartsWith("No stand-in that is live"));
  EXPECT_THAT(value(act({{"action", "proxyResume"}, {"id", "abz"}})), HasSubstr("is not paused"));
  EXPECT_TRUE(asked_.empty());
  EXPECT_TRUE(act({{"action", "proxyResume"}, {"id", "qzt_local_abc"}}).ok);
  EXPECT_THAT(details_.at(1), HasSubstr("$1.20 of $5.00"));
  EXPECT_TRUE(act({{"action", "proxyEndGrant"}, {"id", "abz"}}).ok);
  EXPECT_THAT(proxy_.done, ElementsAre("resume abcdefghijklmnop", "end abzzzzzzzzzzzzzz"));
}

TEST_F(ProxyActions, theLedgerIsFilteredTotalledAndLimited) {
  const std::string app = idOf("app");
  for (int i = 1; i <= 30; ++i) addCall(i % 2 == 0 ? "Even" : "Odd", app, i);
  proxy_.lines.push_back("not a record");
  base::Json ledger = document({{"action", "proxyLedger"}});
  EXPECT_EQ(ledger.at("calls").size(), 20u);
  EXPECT_EQ(ledger.at("calls").at(19).at("chargedMicros"), 30);
  EXPECT_EQ(ledger.at("totals").at("all").at("chargedMicros"), 465) << "of all, not of those that are shown";
  EXPECT_EQ(ledger.at("environments").at(app), "app");
  EXPECT_EQ(ledger.at("notices").size(), 2u);
  ledger = document({{"action", "proxyLedger"},
                     {"client", "Even"},
                     {"environment", "app"},
                     {"limit", "0"},
                     {"grant", "qzt_local_abcdefghijklmnop"},
                     {"model", "anthropic:made-up-model"}});
  EXPECT_THAT(ledger.at("calls"), IsEmpty());
  EXPECT_EQ(ledger.at("totals").at("byClient").at(0).at("calls"), 15);
  EXPECT_EQ(document({{"action", "proxyLedger"}, {"environment", "proj_gone"}}).at("totals").at("all").at("calls"), 0);
  EXPECT_THAT(value(act({{"action", "proxyLedger"}, {"environment", "gone"}})), StartsWith("There is no environment"));
  const AgentResponse csv = act({{"action", "proxyLedger"}, {"format", "csv"}});
  const std::string text = value(csv);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 31);
  EXPECT_EQ(csv.warnings->size(), 2u);
  const AgentResponse newest = act({{"action", "proxyLedger"}, {"format", "csv"}, {"limit", "3"}});
  EXPECT_THAT(newest.warnings->back(), StartsWith("Only the newest 3 of 30 calls are shown."));
}

TEST_F(ProxyActions, ownPricesAreReadBeforeAnybodyIsAsked) {
  EXPECT_THAT(value(act({{"action", "proxyPricesOverride"}}, "{}")), HasSubstr("Nothing was changed."));
  EXPECT_TRUE(asked_.empty());
  const std::string prices = R"({"format":"sorvane-prices-v1","version":"1","origin":"own","models":[{"provider":)"
                             R"("openai","id":"made-up-model","input":"1.5","output":"6","source":"me","checked":)"
                             R"("2026-11-21"}]})";
  EXPECT_TRUE(act({{"action", "proxyPricesOverride"}}, prices).ok);
  EXPECT_THAT(details_.at(1), HasSubstr("openai:made-up-model, input $1.5, output $6"));
  EXPECT_EQ(proxy_.own, prices);
  const base::Json shown = document({{"action", "proxyPrices"}, {"provider", "anthropic"}});
  EXPECT_GT(shown.at("prices").size(), 0u);
  EXPECT_EQ(shown.at("own"), true);
  EXPECT_TRUE(act({{"action", "proxyPricesOverride"}}, "").ok);
  EXPECT_EQ(proxy_.own, "");
}

}  // namespace
}  // namespace sorvane::test
