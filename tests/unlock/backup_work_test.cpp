// The owner's work with backups: out of one vault, into another.
#include <future>
#include <thread>

#include "unlock/backup_recovery_key.h"
#include "unlock/backup_work.h"
#include "vault/vault_contents.h"
#include "vault/vault_fixture.h"

namespace sorvane::unlock {
namespace {

using test::newSecret;
using test::newVersion;
using test::sentenceOf;

const vault::AccessContext kOwner{"Terminal", "backup", "test", {}};
constexpr const char* kPassphrase = "made-up words of a person";
constexpr const char* kCancelled = "Export cancelled. No backup was saved.";

class Work : public test::VaultFixture {
 protected:
  void SetUp() override {
    const std::string id = vault().createSecret(newSecret("KEY", "made-up one")).id;
    vault().collectGarbage(0);
    vault().addVersion(id, newVersion("made-up two"));
    vault().collectGarbage(0);
    vault().addVersion(id, newVersion("made-up three"));
    vault().bind(vault().createEnvironment({"app", "", {}, {}}).id, {"KEY", id, {}, {}});
  }

  BackupWork::Order order(BackupProtection protection) {
    BackupWork::Order order;
    order.file = file_;
    order.choice.protection = protection;
    if (protection == BackupProtection::passphrase) order.choice.passphrase = base::SecretText(kPassphrase);
    order.ticket = "ticket";
    return order;
  }
  BackupSecret passphrase() { return {base::SecretText(kPassphrase), {}}; }
  OpenedBackupFile saved() {
    work_.create(order(BackupProtection::passphrase), kOwner, {});
    return work_.open(file_, passphrase());
  }
  std::string idOf(const char* name) { return vault().records()->secretByName(name)->id; }

  const std::filesystem::path file_ = folder_.path() / "backup.json";
  std::function<void()> beforeAlone_;
  BackupWork work_{{vault(), systemFiles_, clock_, [this](const std::function<void()>& work) {
                      if (beforeAlone_) beforeAlone_();
                      work();
                    }}};
};

TEST_F(Work, bringsAVaultBackFromItsFileOnAnEmptyMachine) {
  EXPECT_EQ(work_.create(order(BackupProtection::passphrase), kOwner, {}), 1);
  const auto records = vault().records();
  const std::string id = idOf("KEY");
  EXPECT_EQ(vault().accessLog().back().tool, "backup") << "every value that left is logged";
  close();
  std::filesystem::remove_all(directory());
  for (const std::string& account : memory_.accounts()) memory_.remove(account);
  vault::Vault& fresh = open();
  BackupWork work({fresh, systemFiles_, clock_, [](const auto& alone) { alone(); }});
  const OpenedBackupFile opened = work.open(file_, passphrase());
  EXPECT_EQ(opened.payload.values.size(), 2U) << "a purged version has no value";
  EXPECT_EQ(work.restore(opened.payload, BackupWork::ProviderKeys::leave, kOwner), std::vector<std::string>{});
  EXPECT_EQ(fresh.records()->secrets, records->secrets);
  EXPECT_EQ(fresh.records()->projects, records->projects);
  EXPECT_TRUE(fresh.valueIs(id, 2, base::SecretText("made-up two")));
  EXPECT_TRUE(fresh.currentValueIs(id, base::SecretText("made-up three")));
}

TEST_F(Work, stopsAtAValueOrAHistoryThatCannotBeRead) {
  const auto log = fileIn("access_log.jsonl");
  const std::string id = idOf("KEY");
  memory_.remove(vault::accountOf(id, 2));
  EXPECT_EQ(sentenceOf([&] { work_.create(order(BackupProtection::passphrase), kOwner, {}); }),
            "Backup stopped: ‘KEY’ could not be read. Unlock the Keychain and retry. No incomplete backup was saved.");
  memory_.store(vault::accountOf(id, 2), base::SecretText("made-up two"));
  put(log, "no event\n");
  EXPECT_EQ(sentenceOf([&] { work_.create(order(BackupProtection::passphrase), kOwner, {}); }),
            "Backup stopped because the access history contains an unreadable entry.");
  EXPECT_FALSE(std::filesystem::exists(file_));
}

TEST_F(Work, refusesWhatIsWrongWithAnOrderBeforeAnythingIsRead) {
  BackupWork::Order inside = order(BackupProtection::passphrase);
  inside.file = directory() / "backup.json";
  EXPECT_EQ(sentenceOf([&] { work_.check(inside); }), "Choose a location outside sorvane’s working vault folder.");
  BackupWork::Order brief = order(BackupProtection::passphrase);
  brief.choice.passphrase = base::SecretText("short");
  EXPECT_EQ(sentenceOf([&] { work_.check(brief); }), "Use a backup passphrase of at least 12 characters.");
  work_.check(order(BackupProtection::none));
  vault().limitVersion(idOf("KEY"), 3, std::vector<std::string>{"production"});
  EXPECT_TRUE(sentenceOf([&] {
                work_.check(order(BackupProtection::none));
              }).starts_with("This vault has key versions limited to deployment targets"));
  put(file_, "a file of mine");
  EXPECT_NE(sentenceOf([&] { work_.check(order(BackupProtection::passphrase)); }), "");
}

TEST_F(Work, savesNothingBeforeTheRecoveryKeyWasWrittenDown) {
  auto made =
      std::async(std::launch::async, [&] { return work_.create(order(BackupProtection::recoveryKey), kOwner, {}); });
  std::optional<base::SecretText> key;
  while (!key && made.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    key = work_.recoveryKeys().take("ticket");
  }
  ASSERT_TRUE(key);
  EXPECT_FALSE(work_.recoveryKeys().take("ticket")) << "shown once";
  EXPECT_FALSE(work_.recoveryKeys().confirm("another"));
  EXPECT_EQ(sentenceOf([&] { work_.open(file_, passphrase()); }), "Another backup operation is in progress.");
  EXPECT_FALSE(std::filesystem::exists(file_));
  EXPECT_TRUE(work_.recoveryKeys().confirm("ticket"));
  EXPECT_EQ(made.get(), 1);
  EXPECT_EQ(work_.open(file_, {{}, key->clone()}).payload.secrets.size(), 1U);
}

TEST_F(Work, givesUpWhileARecoveryKeyWaitsAndLeavesNoFile) {
  const auto stop = [](std::int64_t done, std::int64_t total) {
    if (done == total - 1) throw BackupError(sentence::kExportCancelled);
  };
  EXPECT_EQ(sentenceOf([&] { work_.create(order(BackupProtection::recoveryKey), kOwner, stop); }), kCancelled);
  EXPECT_FALSE(work_.recoveryKeys().confirm("ticket"));
  EXPECT_TRUE(std::filesystem::is_empty(folder_.path()) || !std::filesystem::exists(file_));
  EXPECT_EQ(work_.create(order(BackupProtection::passphrase), kOwner, {}), 1) << "the next one is not held up";
}

TEST_F(Work, tellsWhatARestoreWouldAddChangeAndLose) {
  vault().createSecret(newSecret("CHANGED", "made-up"));
  vault().createSecret(newSecret("ADDED", "made-up"));
  vault().createSecret(newSecret("REWRITTEN", "made-up"));
  vault().createSecret(newSecret("CLAUDE", "sk-ant-api03-made-up-key-of-some-length"));
  vault().createSecret(newSecret("OPENAI_API_KEY", "made-up-key-of-some-length"));
  vault().protectSecret(idOf("OPENAI_API_KEY"), vault::ProxyProvider::openai);
  const OpenedBackupFile opened = saved();
  EXPECT_EQ(work_.compare(opened.payload, {}).secrets.same, 6);
  vault().deleteSecret(idOf("ADDED"));
  vault().editSecret(idOf("CHANGED"), {"words", {}, {}, {}});
  vault().createSecret(newSecret("LOST", "made-up"));
  // The same record with another value: only a comparison of the values tells.
  memory_.store(vault::accountOf(idOf("REWRITTEN"), 1), base::SecretText("other"));
  vault().renameEnvironment(vault().records()->projectByName("app")->id, "site");
  const BackupChanges changes = work_.compare(opened.payload, {});
  EXPECT_EQ(changes.secrets.added, std::vector<std::string>{"ADDED"});
  EXPECT_EQ(changes.secrets.changed, (std::vector<std::string>{"CHANGED", "REWRITTEN"}));
  EXPECT_EQ(changes.secrets.lost, std::vector<std::string>{"LOST"});
  EXPECT_EQ(changes.secrets.same, 3);
  EXPECT_EQ(changes.environments.changed, std::vector<std::string>{"app"});
  ASSERT_EQ(changes.unprotectedKeys.size(), 1U);
  EXPECT_EQ(changes.unprotectedKeys.front().name, "CLAUDE");
  EXPECT_FALSE(changes.presentIsUnknown);
}

TEST_F(Work, protectsTheProviderKeysOfARestoreWhereThatIsWanted) {
  vault().createSecret(newSecret("CLAUDE", "sk-ant-api03-made-up-key-of-some-length"));
  const OpenedBackupFile opened = saved();
  work_.restore(opened.payload, BackupWork::ProviderKeys::leave, kOwner);
  EXPECT_TRUE(vault().protection().settings->protectedSecrets.empty());
  work_.restore(opened.payload, BackupWork::ProviderKeys::protect, kOwner);
  EXPECT_EQ(vault().protection().settings->protectedSecrets.count(idOf("CLAUDE")), 1U);
}

TEST_F(Work, restoresTheBytesThatWereShownAndNoOthers) {
  const std::string shown = saved().file.sha256;
  EXPECT_EQ(work_.openShown(file_, passphrase(), shown).file.sha256, shown);
  BackupWork::Order again = order(BackupProtection::passphrase);
  again.existing = ExistingFile::replace;
  work_.create(std::move(again), kOwner, {});
  EXPECT_EQ(sentenceOf([&] { work_.openShown(file_, passphrase(), shown); }),
            "The backup file is not the one that was shown. Nothing was restored. Look at it again.");
}

TEST_F(Work, leavesTheVaultAloneWhenOthersStillUseIt) {
  const OpenedBackupFile opened = saved();
  vault().createSecret(newSecret("SINCE", "made-up"));
  beforeAlone_ = [] { throw BackupError(sentence::kStillRunning); };
  EXPECT_TRUE(sentenceOf([&] {
                work_.restore(opened.payload, BackupWork::ProviderKeys::leave, kOwner);
              }).starts_with("Requests are still running"));
  EXPECT_NE(vault().records()->secretByName("SINCE"), nullptr);
  beforeAlone_ = {};
  work_.restore(opened.payload, BackupWork::ProviderKeys::leave, kOwner);
  EXPECT_EQ(vault().records()->secretByName("SINCE"), nullptr);
  work_.stepBack(kOwner);
  EXPECT_NE(vault().records()->secretByName("SINCE"), nullptr);
}

}  // namespace
}  // namespace sorvane::unlock
