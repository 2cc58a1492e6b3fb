// Task sessions, key files, imports and the clipboard as agents reach them over the socket.

#include <gmock/gmock.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "agent/server_fixture.h"
#include "base/json.h"

namespace sorvane::test {
namespace {

using agent::AgentOp;
using agent::AgentRequest;
using agent::AgentResponse;
using agent::Payload;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;
using ::testing::StartsWith;

constexpr std::string_view kValue = "made-up-value-of-the-shop";
constexpr std::string_view kProviderKey = "sk-ant-made-up-provider-key";
constexpr std::string_view kUnavailable =
    "Task session expired, ended, or unavailable to this client. No authentication was requested. Ask the user to "
    "start a new session.";

class SessionOperations : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    app_ = environment("app");
    environment("other");
    bound(app_, "KEY", secret("KEY", kValue));
    bound(app_, "ANTHROPIC_API_KEY", secret("ANTHROPIC_API_KEY", kProviderKey));
    grants_.set({grant("scoped", "app", false), grant("reading", "app", true), grant("open", {}, false)});
  }
  AgentRequest beginning(std::int64_t seconds = 3600, const std::string& environment = "app") {
    AgentRequest made = request(AgentOp::beginTaskSession, {}, environment);
    made.durationSeconds = seconds;
    return made;
  }
  std::string begun(std::string_view token) {
    const AgentResponse response = ask(granted(beginning(), token));
    EXPECT_TRUE(response.ok) << response.error.value_or("");
    return response.ok ? response.sessions.value().front().id : "";
  }
  AgentResponse with(std::string_view token, AgentOp op, const std::string& session, Payload payload = {},
                     std::optional<std::string> arg = {}) {
    AgentRequest made = request(op, std::move(arg));
    made.taskSession = session;
    made.payload = std::move(payload);
    made.hasPayload = true;
    return ask(granted(std::move(made), token));
  }
  std::vector<std::string> toolsLogged() {
    std::vector<std::string> tools;
    for (const auto& event : vault_.accessLog()) tools.push_back(event.tool);
    return tools;
  }
  const Payload command_{{"command", R"(["make"])"}};
  vault::Project app_;
};

TEST_F(SessionOperations, oneApprovalServesEveryCommandUntilTheSessionEnds) {
  const std::string id = begun("scoped");
  ASSERT_THAT(provider_.asked.all(), SizeIs(1));
  const Asked asked = provider_.asked.all().front();
  EXPECT_EQ(asked.prompt.kind, agent::OwnerApprovalPrompt::Kind::taskSession);
  EXPECT_THAT(asked.prompt.reason, HasSubstr("wants to use the environment 'app' for 1 hour without asking again"));
  for (int i = 0; i < 2; ++i) {
    const AgentResponse ran = with("scoped", AgentOp::runEnv, id, command_);
    ASSERT_TRUE(ran.ok) << ran.error.value_or("");
    EXPECT_THAT(std::string(ran.value->view()), HasSubstr("KEY=‹redacted›"));
  }
  EXPECT_THAT(provider_.asked.all(), SizeIs(1));
  EXPECT_THAT(toolsLogged(), ElementsAre("agent_begin_task_session", "agent_begin_task_session", "task_session_start",
                                         "agent_run_env", "agent_run_env", "agent_run_env", "agent_run_env"))
      << "one event for each value that left";
  EXPECT_EQ(vault_.accessLog().back().version, 1);
  // Another client, also one that knows the id, and a name that is not the session's.
  EXPECT_EQ(with("open", AgentOp::runEnv, id, command_).error, kUnavailable);
  EXPECT_EQ(with("open", AgentOp::endTaskSession, id).error, kUnavailable);
  AgentRequest other = request(AgentOp::runEnv, {}, "other");
  other.taskSession = id;
  other.payload = command_;
  EXPECT_EQ(ask(granted(std::move(other), "scoped")).errorCode, "environment_not_allowed");
  Payload target = command_;
  target["deploymentTarget"] = "staging";
  EXPECT_EQ(with("scoped", AgentOp::runEnv, id, target).errorCode, "environment_not_allowed");
  EXPECT_TRUE(with("scoped", AgentOp::endTaskSession, id).ok);
  EXPECT_EQ(with("scoped", AgentOp::runEnv, id, command_).error, kUnavailable);
  EXPECT_THAT(provider_.asked.all(), SizeIs(1));
}

TEST_F(SessionOperations, whatCannotBeBegunIsRefusedBeforeTheOwnerIsAsked) {
  EXPECT_EQ(ask(beginning(59)).errorCode, "invalid_duration");
  EXPECT_EQ(ask(beginning(86401)).errorCode, "invalid_duration");
  EXPECT_EQ(ask(granted(beginning(3600, "other"), "scoped")).errorCode, "environment_not_allowed");
  EXPECT_EQ(ask(beginning(3600, "missing")).errorCode, "environment_not_found");
  AgentRequest folder = beginning();
  folder.directory = "/no/such/folder";
  EXPECT_EQ(ask(folder).error, "Project folder is missing. Choose an existing absolute directory.");
  EXPECT_THAT(provider_.asked.all(), IsEmpty());
  for (std::size_t i = 0; i < agent::kMaxSessions; ++i) begun("scoped");
  EXPECT_EQ(ask(beginning()).error, "End an existing task session before starting another.");
  EXPECT_THAT(provider_.asked.all(), SizeIs(agent::kMaxSessions));
}

TEST_F(SessionOperations, aChangeWhileTheOwnerDecidesLeavesNoSession) {
  const std::vector<std::pair<std::function<void()>, std::string>> changes{
      {[this] { vault_.unbind(app_.id, "ANTHROPIC_API_KEY"); },
       "The environment changed while the owner was asked. Nothing was shared. Try again."},
      {[this] { bound(*vault_.records()->projectById(app_.id), "MORE", secret("MORE", "made-up-more")); },
       "The environment changed while the owner was asked. Nothing was shared. Try again."},
      {[this] {
         vault_.addVersion(vault_.records()->secretByName("KEY")->id, [] {
           vault::NewVersion version;
           version.value = base::SecretText("made-up-second-value");
           return version;
         }());
       },
       "Vault access changed while this session was being approved. Start a new session."}};
  for (const auto& [change, sentence] : changes) {
    provider_.answer = [&change = change](const Asked&) {
      change();
      return std::optional(true);
    };
    EXPECT_EQ(ask(beginning()).error, sentence);
    EXPECT_THAT(sessions_.listAll(), IsEmpty());
  }
}

TEST_F(SessionOperations, anEnvironmentWithMissingValuesGivesNoSession) {
  vault_.deleteSecret(vault_.records()->secretByName("KEY")->id);
  const AgentResponse refused = ask(beginning());
  EXPECT_EQ(refused.error, "Repair missing environment values before starting a task session");
  EXPECT_THAT(refused.missing.value(), ElementsAre("KEY"));
  EXPECT_THAT(provider_.asked.all(), IsEmpty());
  EXPECT_THAT(toolsLogged(), IsEmpty()) << "nothing left";
  EXPECT_THAT(sessions_.listAll(), IsEmpty());
}

TEST_F(SessionOperations, aConnectionThatChangesWhileTheOwnerDecidesGetsNothing) {
  const std::vector<std::vector<agent::ClientGrant>> changes{
      {}, {grant("scoped", "other", false)}, {grant("scoped", "app", true)}};
  for (const auto& grants : changes) {
    grants_.set({grant("scoped", "app", false)});
    provider_.answer = [&](const Asked&) {
      grants_.set(grants);
      return std::optional(true);
    };
    EXPECT_THAT(ask(granted(beginning(), "scoped")).error.value(), StartsWith("This agent connection was changed"));
    EXPECT_THAT(sessions_.listAll(), IsEmpty());
  }
}

TEST_F(SessionOperations, aQuestionOfAnEarlierStartCountsForNothingLater) {
  provider_.answer = untilWithdrawn;
  std::thread waiting([this] { ask(granted(beginning(), "scoped")); });
  provider_.asked.waitFor(1);
  server_->stop();
  waiting.join();
  ASSERT_TRUE(server_->start());
  provider_.answer = [](const Asked&) { return std::optional(true); };
  EXPECT_TRUE(ask(granted(beginning(), "scoped")).ok);
}

TEST_F(SessionOperations, aCommandStopsWithItsSession) {
  const std::string id = begun("scoped");
  host_.runsUntilSignalled = true;
  AgentResponse answer;
  std::thread running([&] { answer = with("scoped", AgentOp::runEnv, id, command_); });
  host_.waitForLaunch();
  vault_.unbind(app_.id, "KEY");
  running.join();
  ASSERT_TRUE(answer.ok);
  EXPECT_THAT(std::string(answer.value->view()), HasSubstr("[command stopped or timed out after at most 120s]"));
}

TEST_F(SessionOperations, theControllerSeesEverySessionByTheStartOfItsIdAndMayEndIt) {
  const std::string id = begun("scoped"), own = ask(beginning()).sessions.value().front().id;
  EXPECT_THAT(ask(request(AgentOp::listTaskSessions)).sessions.value(), SizeIs(2));
  EXPECT_EQ(ask(request(AgentOp::listTaskSessions)).sessions.value().front().id, id.substr(0, 8));
  EXPECT_THAT(ask(granted(request(AgentOp::listTaskSessions), "scoped")).sessions.value(), SizeIs(1));
  EXPECT_EQ(ask(request(AgentOp::taskSessionEnv, own.substr(0, 8))).error, kUnavailable);
  EXPECT_EQ(ask(request(AgentOp::taskSessionEnv, id)).error, kUnavailable) << "it is another caller's";
  EXPECT_TRUE(ask(request(AgentOp::endTaskSession, id.substr(0, 8))).ok);
  EXPECT_EQ(with("scoped", AgentOp::runEnv, id, command_).error, kUnavailable);
  server_->stop();
  EXPECT_THAT(sessions_.listAll(), IsEmpty());
}

TEST_F(SessionOperations, rawLinesGoToConnectionsThatMayRevealOnly) {
  for (const auto& [token, raw] : {std::pair{"reading", true}, {"scoped", false}}) {
    const AgentResponse lines = with(token, AgentOp::taskSessionEnv, begun(token));
    ASSERT_TRUE(lines.ok);
    std::vector<std::string> shown;
    for (const auto& line : lines.lines.value()) shown.emplace_back(line.view());
    EXPECT_THAT(shown, Contains(raw ? "KEY=" + std::string(kValue) : "KEY=‹redacted›"));
  }
}

TEST_F(SessionOperations, providerKeysAreWrittenToAFileOfTheOwnersAndGoWithTheSession) {
  const std::string id = begun("reading");
  const std::filesystem::path path = folder_.path() / "keys.env";
  EXPECT_EQ(with("scoped", AgentOp::keyEnvFile, begun("scoped"), {}, path).error->substr(0, 18), "Raw values are off");
  EXPECT_EQ(with("reading", AgentOp::keyEnvFile, id, {}, "keys.env").error, "invalid_path: give an absolute path");
  provider_.answer = [](const Asked&) { return std::optional(false); };
  EXPECT_EQ(with("reading", AgentOp::keyEnvFile, id, {}, path).error,
            "the person did not approve writing this task session's keys to a file; nothing was written");
  EXPECT_FALSE(std::filesystem::exists(path));
  provider_.answer = [](const Asked&) { return std::optional(true); };
  const AgentResponse written = with("reading", AgentOp::keyEnvFile, id, {}, path);
  ASSERT_TRUE(written.ok) << written.error.value_or("");
  EXPECT_THAT(
      provider_.asked.all().back().prompt.reason,
      HasSubstr("wants to write real provider keys (ANTHROPIC_API_KEY), where any program able to read the file "
                "can use them. It is the sorvane Cloud keys of Agent's task session"));
  std::ifstream file(path);
  const std::string text((std::istreambuf_iterator<char>(file)), {});
  EXPECT_THAT(text, HasSubstr("ANTHROPIC_API_KEY=" + std::string(kProviderKey) + "\n"));
  EXPECT_THAT(text, Not(HasSubstr(kValue))) << "ordinary secrets are never written to a file";
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600U);
  EXPECT_THAT(sessions_.deliveredKeys(id), SizeIs(1));
  EXPECT_EQ(with("reading", AgentOp::keyEnvFile, id, {}, path).error,
            path.string() + " already exists; sorvane never overwrites a file");
  ASSERT_TRUE(with("reading", AgentOp::keyEnvFile, id).ok);
  EXPECT_TRUE(std::filesystem::exists(folder_.path() / "key-files" / (id + ".env")));
  EXPECT_TRUE(with("reading", AgentOp::endTaskSession, id).ok);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "key-files" / (id + ".env")));
}

class Imports : public SessionOperations {
 protected:
  void SetUp() override {
    SessionOperations::SetUp();
    std::filesystem::create_directories(project() / "web");
  }
  std::filesystem::path project() { return projects_.path() / "shop"; }
  void file(const std::string& name, std::string_view text) { std::ofstream(project() / name) << text; }
  AgentResponse import(std::optional<std::string> environment = {}, std::string_view token = "open",
                       Payload payload = {}) {
    AgentRequest made = request(AgentOp::importProject, {}, std::move(environment));
    made.directory = project().string();
    made.payload = std::move(payload);
    made.hasPayload = true;
    return ask(granted(std::move(made), token));
  }
  base::Json documentOf(const AgentResponse& response) { return *base::parseJson(response.document.value().view()); }

  TemporaryFolder projects_;
};

TEST_F(Imports, keysThatLookLikeCredentialsBecomeSecretsOfTheFoldersEnvironment) {
  file(".env", "PORT=3000\nSTRIPE_KEY=made-up-stripe-key\nDB_PASSWORD=changeme\nLD_PRELOAD=evil.so\nKEY=" +
                   std::string(kValue) + "\n");
  file("web/.env.staging", "SESSION_SECRET='made up # with a hash'\n");
  const AgentResponse plan = import({}, "open", {{"dryRun", "true"}});
  ASSERT_TRUE(plan.ok) << plan.error.value_or("");
  EXPECT_THAT(provider_.asked.all(), IsEmpty());
  EXPECT_EQ(std::string(plan.document->view()).find("made"), std::string::npos) << "a plan holds no values";
  EXPECT_EQ(documentOf(plan)["files"][1]["proposedTarget"], "staging");
  EXPECT_EQ(documentOf(plan)["files"][0]["keys"][4]["outcome"], "exists")
      << "whether the value is the same is not told";

  const AgentResponse done = import();
  ASSERT_TRUE(done.ok) << done.error.value_or("");
  EXPECT_THAT(provider_.asked.all().front().prompt.reason,
              HasSubstr("wants to import keys into a new environment in your sorvane vault from the folder " +
                        project().string()));
  const base::Json report = documentOf(done);
  EXPECT_EQ(report["secretsCreated"], 2);
  EXPECT_EQ(report["secretsReused"], 1);
  EXPECT_EQ(report["projectsCreated"], 2);
  EXPECT_EQ(report["skippedValues"], 1);
  EXPECT_EQ(report["runControlSkipped"], 1);
  EXPECT_THAT(std::string(done.value->view()), HasSubstr("1 was left out because it changes how programs start."));
  const auto records = vault_.records();
  const vault::Project* const shop = records->projectByName("shop");
  ASSERT_NE(shop, nullptr);
  EXPECT_EQ(shop->rootPath, project().string());
  EXPECT_NE(shop->find("STRIPE_KEY"), nullptr);
  EXPECT_EQ(shop->find("PORT"), nullptr);
  const vault::Project* const web = records->projectByName("web (staging)");
  ASSERT_NE(web, nullptr);
  EXPECT_FALSE(web->deploymentTarget) << "a target is proposed, never set";
  EXPECT_TRUE(vault_.currentValueIs(web->find("SESSION_SECRET")->secretId, base::SecretText("made up # with a hash")));
  EXPECT_EQ(import().error, "nothing new: every key under " + project().string() + " is already in the vault");
}

TEST_F(Imports, anotherValueOfTheSameNameFailsAndNothingIsReplaced) {
  file(".env", "KEY=another-made-up-value-of-the-shop\nNEW_TOKEN=made-up-new-token\n");
  const base::Json report = documentOf(import("app"));
  EXPECT_TRUE(report["files"][0]["failedReasons"].empty()) << "bound there already: kept as it is";
  EXPECT_EQ(report["files"][0]["unchanged"][0], "KEY");
  const base::Json other = documentOf(import("other"));
  EXPECT_EQ(other["files"][0]["failedReasons"]["KEY"], "A secret with this name already exists.");
  EXPECT_TRUE(vault_.currentValueIs(vault_.records()->secretByName("KEY")->id, base::SecretText(kValue)));
  // Only the owner's own command line may choose a new version.
  const std::string chosen = base::Json::array({project().string() + "/.env\nKEY"}).dump();
  documentOf(import("other", "open", {{"newVersions", chosen}}));
  EXPECT_TRUE(vault_.currentValueIs(vault_.records()->secretByName("KEY")->id, base::SecretText(kValue)));
  AgentRequest own = request(AgentOp::importProject, {}, "other");
  own.directory = project().string();
  own.payload["newVersions"] = chosen;
  own.hasPayload = true;
  ASSERT_TRUE(ask(own).ok);
  EXPECT_FALSE(vault_.currentValueIs(vault_.records()->secretByName("KEY")->id, base::SecretText(kValue)));
}

TEST_F(Imports, whatCannotBeImportedIsRefusedWithoutAsking) {
  EXPECT_EQ(ask(request(AgentOp::importProject)).error, "importProject needs a directory path");
  AgentRequest made = request(AgentOp::importProject);
  for (const auto& [folder, sentence] :
       {std::pair<std::string, std::string>{"/no/such", "no such directory: /no/such"},
        {"/", "pick a project folder, not /"},
        {folder_.path().string(), "pick a project folder, not " + folder_.path().string()},
        {project().string(), "no credential-shaped keys found in .env files under " + project().string()}}) {
    made.directory = folder;
    EXPECT_EQ(ask(made).error, sentence);
  }
  file(".env", "API_TOKEN=made-up-token\n");
  EXPECT_EQ(import({}, "scoped").error, "this client is scoped to 'app' and can't import into 'shop'");
  EXPECT_THAT(provider_.asked.all(), IsEmpty());
  // What the owner allowed is what was read before they were asked.
  provider_.answer = [this](const Asked&) {
    file(".env", "API_TOKEN=swapped-while-asked\n");
    return std::optional(true);
  };
  ASSERT_TRUE(import().ok);
  EXPECT_TRUE(
      vault_.currentValueIs(vault_.records()->secretByName("API_TOKEN")->id, base::SecretText("made-up-token")));
}

TEST_F(SessionOperations, theClipboardIsSavedOnlyAsItWasShown) {
  const auto capture = [&](const std::string& fingerprint, const std::string& name = "PASTED") {
    AgentRequest made = request(AgentOp::captureClipboard, name);
    made.payload["fingerprint"] = fingerprint;
    made.hasPayload = true;
    return ask(granted(std::move(made), "open"));
  };
  for (const auto& [text, sentence] :
       {std::pair<std::string, std::string>{"", "The clipboard has no text."},
        {std::string(5000, 'k'), "The clipboard text is too large to be a key (over 4 KB)."},
        {"see you at noon", "Nothing credential-shaped is on the clipboard."}}) {
    clipboard_.write(base::SecretText(text));
    const AgentResponse peek = ask(request(AgentOp::peekClipboard));
    EXPECT_EQ(peek.error, sentence);
    EXPECT_EQ(peek.errorCode, "clipboard_unavailable");
  }
  copied_.copy(base::SecretText("sk-ant-api03-made-up-by-sorvane"));
  EXPECT_EQ(ask(request(AgentOp::peekClipboard)).error,
            "The clipboard holds a value sorvane itself copied; it is already in the vault.");
  clipboard_.write(base::SecretText("sk-ant-api03-made-up-and-pasted-9Zq\n"));
  const AgentResponse peek = ask(granted(request(AgentOp::peekClipboard), "open"));
  ASSERT_TRUE(peek.ok);
  EXPECT_EQ(peek.clipboard->masked, "sk-......Zq");
  EXPECT_EQ(peek.clipboard->suggestedName, "ANTHROPIC_API_KEY");
  EXPECT_THAT(peek.clipboard->fingerprint.value(), SizeIs(64));
  EXPECT_EQ(capture("0").errorCode, "clipboard_changed");
  EXPECT_EQ(capture(*peek.clipboard->fingerprint, "two\nlines").error,
            "captureClipboard needs a short single-line name");
  EXPECT_THAT(provider_.asked.all(), IsEmpty());
  ASSERT_TRUE(capture(*peek.clipboard->fingerprint).ok);
  EXPECT_THAT(
      provider_.asked.all().front().prompt.reason,
      HasSubstr("wants to save the Anthropic key on your clipboard (sk-......Zq) into your sorvane vault. Name: "
                "PASTED"));
  const auto* const pasted = vault_.records()->secretByName("PASTED");
  ASSERT_NE(pasted, nullptr);
  EXPECT_TRUE(vault_.currentValueIs(pasted->id, base::SecretText("sk-ant-api03-made-up-and-pasted-9Zq")));
  clipboard_.write(base::SecretText("sk-ant-api03-another-made-up-key-1a"));
  EXPECT_EQ(capture(*peek.clipboard->fingerprint, "SECOND").errorCode, "clipboard_changed");
}

TEST_F(SessionOperations, aConnectionThatAsksTooMuchIsHeldBackAndOthersAreNot) {
  provider_.answer = [](const Asked&) { return std::optional(false); };
  for (std::size_t i = 0; i < agent::kMostDenials; ++i) {
    EXPECT_EQ(ask(granted(beginning(), "scoped")).error, "approval denied");
  }
  EXPECT_THAT(ask(granted(beginning(), "scoped")).error.value(),
              StartsWith("The owner denied three requests of this agent connection within a minute"));
  EXPECT_EQ(ask(granted(beginning(), "reading")).error, "approval denied");
  EXPECT_THAT(provider_.asked.all(), SizeIs(agent::kMostDenials + 1));
  clock_.advance(agent::kDenialWindow);
  EXPECT_EQ(ask(granted(beginning(), "scoped")).error, "approval denied") << "asked again";
  // Nobody's answer is no denial.
  provider_.answer = [](const Asked&) { return std::optional<bool>(); };
  for (std::size_t i = 0; i <= agent::kMostDenials; ++i) {
    EXPECT_EQ(ask(granted(beginning(), "open")).error, "approval denied");
  }
}

TEST_F(SessionOperations, fiveQuestionsOfAConnectionMayWaitAndNoMore) {
  provider_.answer = untilWithdrawn;
  std::vector<std::thread> waiting;
  for (std::size_t i = 0; i < agent::kMostWaiting; ++i) {
    waiting.emplace_back([this] { ask(granted(beginning(), "scoped")); });
  }
  provider_.asked.waitFor(agent::kMostWaiting);
  EXPECT_THAT(ask(granted(beginning(), "scoped")).error.value(),
              StartsWith("Five requests of this agent connection are waiting for the owner already."));
  server_->stop();
  for (std::thread& thread : waiting) thread.join();
}

TEST_F(SessionOperations, aRememberedApprovalHoldsForTheCallerThatGotItAlone) {
  policy_ = agent::AgentApproval::perEnvironment;
  provider_.answer = [](const Asked&) { return std::optional<bool>(); };
  system_.reply = {true, {}};
  const auto runs = [this](std::string_view token) {
    AgentRequest made = request(AgentOp::runEnv, {}, "app");
    made.payload = command_;
    made.hasPayload = true;
    if (!token.empty()) made.token = base::SecretText(token);
    EXPECT_TRUE(ask(made).ok);
    return system_.asked.all().size();
  };
  EXPECT_EQ(runs("scoped"), 1U);
  EXPECT_EQ(runs("scoped"), 1U);
  EXPECT_EQ(runs("open"), 2U);
  // The controller's holds for what this test's own parent started.
  EXPECT_EQ(runs(""), 3U);
  EXPECT_EQ(runs(""), 3U);
}

TEST_F(SessionOperations, whoseYesCountsIsThePolicys) {
  approver_ = agent::Approver::system;
  EXPECT_EQ(ask(granted(beginning(), "scoped")).error, "approval denied");
  EXPECT_THAT(provider_.asked.all(), IsEmpty());
  EXPECT_THAT(system_.asked.all(), SizeIs(1));
  system_.reply = {true, {}};
  EXPECT_TRUE(ask(granted(beginning(), "scoped")).ok);
  approver_ = agent::Approver::terminal;
  provider_.answer = [](const Asked&) { return std::optional<bool>(); };
  EXPECT_EQ(ask(granted(beginning(), "scoped")).error, "approval denied") << "no answer is no yes, nor another's";
  approver_ = agent::Approver::phone;
  EXPECT_EQ(ask(granted(beginning(), "scoped")).error, "approval denied");
}

}  // namespace
}  // namespace sorvane::test
