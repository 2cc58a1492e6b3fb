// The owner's work with backups: out of one vault, into another.
#include <future>
#include <thread>

#include "support/faults.h"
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
  BackupWork work_{{vault(), systemFiles_, clock_,
                    [this](const std::function<void()>& work) {
                      if (beforeAlone_) beforeAlone_();
                      work();
                    },
                    directory()}};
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
  BackupWork work({fresh, systemFiles_, clock_, [](const auto& alone) { alone(); }, directory()});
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
  EXPECT_EQ(systemFiles_.list(folder_.path()), std::vector<std::string>{"vault"});
  EXPECT_EQ(work_.create(order(BackupProtection::passphrase), kOwner, {}), 1) << "the next one is not held up";
}

TEST_F(Work, tellsWhatARestoreWouldAddChangeAndLose) {
  vault().createSecret(newSecret("CHANGED", "made-up"));
  vault().createSecret(newSecret("ADDED", "made-up"));
  vault().createSecret(newSecret("GUESSED", "made-up"));
  vault().createSecret(newSecret("CLAUDE", "sk-ant-api03-made-up-key-of-some-length"));
  vault().createSecret(newSecret("OPENAI_API_KEY", "made-up-key-of-some-length"));
  vault().protectSecret(idOf("OPENAI_API_KEY"), vault::ProxyProvider::openai);
  const OpenedBackupFile opened = saved();
  EXPECT_EQ(work_.compare(opened.payload, {}).secrets.same, 6);
  vault().deleteSecret(idOf("ADDED"));
  vault().editSecret(idOf("CHANGED"), {"words", {}, {}, {}});
  vault().createSecret(newSecret("LOST", "made-up"));
  // The same record with another value. Whoever made the file must not learn from it whether it holds the vault's.
  memory_.store(vault::accountOf(idOf("GUESSED"), 1), base::SecretText("other"));
  vault().renameEnvironment(vault().records()->projectByName("app")->id, "site");
  const BackupChanges changes = work_.compare(opened.payload, {});
  EXPECT_EQ(changes.secrets.added, std::vector<std::string>{"ADDED"});
  EXPECT_EQ(changes.secrets.changed, std::vector<std::string>{"CHANGED"});
  EXPECT_EQ(changes.secrets.lost, std::vector<std::string>{"LOST"});
  EXPECT_EQ(changes.secrets.same, 4);
  EXPECT_EQ(changes.environments.changed, std::vector<std::string>{"app"});
  ASSERT_EQ(changes.unprotectedKeys.size(), 1U);
  EXPECT_EQ(changes.unprotectedKeys.front().name, "CLAUDE");
  EXPECT_FALSE(changes.presentIsUnknown);
}

TEST_F(Work, opensNoRecordsThatAVaultCouldNotHold) {
  const std::string good(encodePayload(saved().payload).view());
  const auto refusal = [&](const std::function<void(BackupPayload&)>& change) {
    BackupPayload payload = decodePayload(good);
    change(payload);
    put(file_, exportBackup(std::move(payload), order(BackupProtection::none).choice).data.view());
    return sentenceOf([&] { work_.open(file_, {}); });
  };
  const auto another = [](auto& records, const char* id) {
    records.push_back(records.front());
    records.back().id = id;
    return &records.back();
  };
  const auto secret = [&](BackupPayload& p, const std::string& name) {
    another(p.secrets, "sec_other")->name = name;
    p.values.push_back({"sec_other", 2, base::SecretText("made-up")});
    p.values.push_back({"sec_other", 3, base::SecretText("made-up")});
  };
  const auto environment = [&](BackupPayload& p, const std::string& name) {
    another(p.projects, "proj_other")->name = name;
  };
  const std::function<void(BackupPayload&)> bad[] = {
      [](BackupPayload& p) { p.values.pop_back(); },
      [](BackupPayload& p) { p.values.front().secretId = "sec_other"; },
      [&](BackupPayload& p) { secret(p, "KEY"); },
      [&](BackupPayload& p) { secret(p, " KEY "); },
      [&](BackupPayload& p) { environment(p, "app"); },
      [](BackupPayload& p) { p.projects[0].bindings.push_back(p.projects[0].bindings[0]); }};
  for (const auto& change : bad) {
    EXPECT_EQ(refusal(change), "the backup file is corrupt or not an sorvane backup") << &change - bad;
  }
  const std::pair<std::function<void(BackupPayload&)>, std::string> unreadable[] = {
      {[&](BackupPayload& p) { secret(p, " "); }, "‘ ’"},
      {[&](BackupPayload& p) { secret(p, "clear\x1b[2J"); }, "‘clear\\x1b[2J’"},
      {[&](BackupPayload& p) { secret(p, std::string(4097, 'x')); }, "‘" + std::string(60, 'x') + "…’"},
      {[&](BackupPayload& p) { environment(p, "two\nlines"); }, "‘two\\nlines’"},
      {[](BackupPayload& p) { p.projects[0].bindings[0].envVarName.assign(4097, 'X'); }, "XX…’"}};
  for (const auto& [change, shown] : unreadable) EXPECT_NE(refusal(change).find(shown), std::string::npos) << shown;
  EXPECT_EQ(refusal([&](BackupPayload& p) { secret(p, std::string(4096, 'x')); }), "");
  EXPECT_EQ(refusal([](BackupPayload& p) { p.projects[0].bindings[0].secretId = "sec_gone"; }), "")
      << "a vault keeps the variables of a secret that was deleted";
}

TEST_F(Work, protectsTheProviderKeysOfARestoreWhereThatIsWanted) {
  vault().createSecret(newSecret("CLAUDE", "sk-ant-api03-made-up-key-of-some-length"));
  const OpenedBackupFile opened = saved();
  work_.restore(opened.payload, BackupWork::ProviderKeys::leave, kOwner);
  EXPECT_TRUE(vault().protection().settings->protectedSecrets.empty());
  work_.restore(opened.payload, BackupWork::ProviderKeys::protect, kOwner);
  EXPECT_EQ(vault().protection().settings->protectedSecrets.count(idOf("CLAUDE")), 1U);
}

TEST(RestoreCutShort, neverLeavesAKeyUnprotectedThatWasToBeProtected) {
  int restored = 0, kept = 0;
  for (int failAt = 0;; ++failAt) {
    const test::TemporaryFolder folder = test::TemporaryFolder::inMemory();
    test::MemorySecretStore memory;
    base::SystemFiles disk;
    test::ManualClock clock;
    test::RecordingRevoker revoker;
    test::Fault fault;
    test::FaultyFiles files(fault);
    test::FaultyStore store(memory, fault);
    const auto open = [&](base::Files& f, vault::EnumerableSecretStore& s) {
      return std::make_unique<vault::Vault>(folder.path() / "vault", vault::Vault::Ports{f, s, clock, revoker});
    };
    auto vault = open(files, store);
    const std::string id = vault->createSecret(newSecret("CLAUDE", "sk-ant-api03-made-up-key-of-some-length")).id;
    const BackupPayload payload = gatherBackup(*vault, kOwner, clock.now(), {});
    vault->createSecret(newSecret("SINCE", "made-up"));
    vault->protection();
    // From there on nothing is done any more, as when the program is killed there.
    fault.failAt = fault.steps + failAt;
    fault.kind = test::Fault::Kind::stays;
    BackupWork work({*vault, files, clock, [](const auto& alone) { alone(); }, folder.path()});
    sentenceOf([&] { work.restore(payload, BackupWork::ProviderKeys::protect, kOwner); });
    const bool wasCut = fault.steps > fault.failAt;
    vault = open(disk, memory);
    const bool isRestored = vault->records()->secretByName("SINCE") == nullptr;
    ++(isRestored ? restored : kept);
    if (isRestored) {
      EXPECT_EQ(vault->protection().settings->protectedSecrets.count(id), 1U) << "at " << failAt;
    }
    if (!wasCut) break;
  }
  EXPECT_GT(restored, 1) << "cut behind the switch as well";
  EXPECT_GT(kept, 5);
}

TEST_F(Work, leavesThePresentVaultsKeysAsTheyWereWhenItFails) {
  vault().createSecret(newSecret("CLAUDE", "sk-ant-api03-made-up-key-of-some-length"));
  const OpenedBackupFile opened = saved();
  // Somebody else's manifest, seen at the switch.
  const BackupPayload& payload = opened.payload;
  const auto manifest = directory() / "active-vault.json";
  const std::string before = bytesOf(manifest);
  EXPECT_NE(sentenceOf([&] {
              vault().restore(
                  payload,
                  [&](std::int64_t done, std::int64_t all) {
                    if (done == all) put(manifest, before + "\n");
                  },
                  vault::providerKeys(payload));
            }),
            "");
  EXPECT_TRUE(vault().protection().settings->protectedSecrets.empty());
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
