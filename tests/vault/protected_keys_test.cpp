#include "vault/sealed_settings.h"
#include "vault_fixture.h"

namespace sorvane::test {
namespace {

using namespace vault;

constexpr std::string_view kAnthropicKey = "sk-ant-made-up-0123456789abcdef",
                           kOldKey = "sk-ant-made-up-earlier-one-000", kOpenAiKey = "sk-made-up-fedcba9876543210abcd";
constexpr std::string_view kRemoved =
    "sorvane's protected key settings are missing or were changed outside sorvane, so provider keys in this "
    "environment "
    "are held back. Nothing was shared. Ask the user to open sorvane, review Settings > Agents > Protected keys, and "
    "confirm them.";
constexpr std::string_view kInside =
    "A value in this environment contains a protected key, so sorvane holds it back. Nothing was shared. Ask the user "
    "to bind the key on its own, or to remove the protection in sorvane.";

class Protected : public VaultFixture {
 protected:
  void SetUp() override {
    key_ = vault().createSecret(newSecret("Claude", kOldKey)).id;
    vault().addVersion(key_, newVersion(kAnthropicKey));
    plain_ = vault().createSecret(newSecret("Plain", "an ordinary value")).id;
    environment_ = vault().createEnvironment({"Dev", "", {}, {}}).id;
    vault().bind(environment_, {"FIRST", plain_, {}, {}});
    vault().bind(environment_, {"ANTHROPIC_API_KEY", key_, {}, {}});
    vault().bind(environment_, {"LAST", plain_, {}, {}});
  }
  std::string bindNew(const std::string& variable, std::string_view value) {
    const std::string id = vault().createSecret(newSecret("secret of " + variable, value)).id;
    vault().bind(environment_, {variable, id, {}, {}});
    return id;
  }
  ProxySplitRender split(RenderValues values = RenderValues::deliver) {
    return vault().renderForProxy(environment_, {}, values, context_);
  }
  std::string codeOf(const std::function<void()>& call) {
    try {
      call();
    } catch (const ProtectionError& error) {
      return error.code();
    }
    return "";
  }
  std::string rawRender() {
    return codeOf([&] { vault().render(environment_, {}, RenderValues::deliver, context_); });
  }
  static std::string setting(std::string_view name) { return sealedSettingAccount(name); }

  const AccessContext context_{"Agent", "tool", "agent", {}};
  std::string key_, plain_, environment_;
};

TEST_F(Protected, aKeyLeavesOnlyForTheProxyAndInItsPlace) {
  ASSERT_TRUE(vault().render(environment_, {}, RenderValues::deliver, context_).result.missing.empty());
  EXPECT_TRUE(split().keys.empty());
  vault().protectSecret(key_, ProxyProvider::anthropic);
  const ProxySplitRender looked = split(RenderValues::redact), rendered = split();
  ASSERT_EQ(rendered.keys.size(), 1u);
  EXPECT_EQ(rendered.keys[0].variable, "ANTHROPIC_API_KEY");
  EXPECT_EQ(rendered.keys[0].position, 2u);
  EXPECT_EQ(rendered.keys[0].version, 2);
  EXPECT_EQ(rendered.keys[0].value.view(), kAnthropicKey);
  EXPECT_TRUE(looked.keys.at(0).value.empty());
  EXPECT_EQ(rendered.rendered.result.lines.size(), 3u);
  for (const auto& line : rendered.rendered.result.lines) {
    EXPECT_EQ(line.view().find(kAnthropicKey), std::string_view::npos);
  }
  EXPECT_EQ(vault().accessLog().back().secretId, plain_);
  EXPECT_EQ(vault().accessLog().at(vault().accessLog().size() - 2).secretId, key_);

  EXPECT_EQ(rawRender(), "protected_key");
  for (const std::optional<std::int64_t> version : {std::optional<std::int64_t>(), std::optional<std::int64_t>(1)}) {
    EXPECT_EQ(codeOf([&] { vault().reveal(key_, version, {}, context_); }), "protected_key");
  }
  EXPECT_EQ(codeOf([&] { vault().exportSecrets({{plain_, "A"}, {key_, "B"}}, context_); }), "protected_key");
  EXPECT_TRUE(vault().exportAll(context_).at(0).refused.has_value());
  EXPECT_EQ(vault().render(environment_, {}, RenderValues::redact, context_).result.lines.size(), 4u);
}

TEST_F(Protected, everyVersionIsLookedForInsideOtherValues) {
  vault().protectSecret(key_, ProxyProvider::anthropic);
  const std::string wrapped = vault().createSecret(newSecret("Url", "https://x:" + std::string(kOldKey) + "@y")).id;
  EXPECT_EQ(sentenceOf([&] { vault().reveal(wrapped, {}, {}, context_); }), kInside);
  vault().bind(environment_, {"URL", wrapped, {}, {}});
  EXPECT_EQ(sentenceOf([&] { split(); }), kInside);
  vault().unbind(environment_, "URL");
  // The same key under another name is not the key on its own.
  bindNew("COPY", kAnthropicKey);
  EXPECT_EQ(sentenceOf([&] { split(); }), kInside);
}

TEST_F(Protected, protectingEndsTheSessionsThatDeliverTheKeyAndTellsObservers) {
  const std::string other = vault().createEnvironment({"Other", "", {}, {}}).id;
  const std::string wrapping = vault().createEnvironment({"Wrapping", "", {}, {}}).id;
  vault().bind(other, {"PLAIN", plain_, {}, {}});
  vault().bind(wrapping, {"URL", vault().createSecret(newSecret("U", "x" + std::string(kAnthropicKey))).id, {}, {}});
  revoker_.take();
  std::set<std::string> told;
  vault().observeProtection([&](const std::set<std::string>& environments) { told = environments; });
  vault().protectSecret(key_, ProxyProvider::anthropic);
  EXPECT_EQ(revoker_.take(), (std::vector<Revocation>{RevokeEnvironments{{"Dev", "Wrapping"}}}));
  EXPECT_EQ(told, (std::set<std::string>{environment_, wrapping}));
  vault().unprotectSecret(key_);
  EXPECT_EQ(revoker_.take(), (std::vector<Revocation>{RevokeEnvironments{{"Dev"}}}));
  EXPECT_EQ(vault().reveal(key_, {}, {}, context_).value.view(), kAnthropicKey);
  EXPECT_EQ(rawRender(), "");
}

TEST_F(Protected, anotherKeyUnderTheVariableStaysProtectedOrIsUnclear) {
  vault().protectSecret(key_, ProxyProvider::anthropic);
  const std::string next = vault().createSecret(newSecret("Next", "sk-ant-made-up-the-next-one-1")).id;
  vault().bind(environment_, {"ANTHROPIC_API_KEY", next, {}, {}});
  EXPECT_EQ(rawRender(), "protected_key");
  const std::string other = vault().createEnvironment({"Other", "", {}, {}}).id;
  vault().bind(other, {"KEY", next, {}, {}});
  revoker_.take();
  const ProxySplitRender adopting = split();
  EXPECT_EQ(revoker_.take(), (std::vector<Revocation>{RevokeEnvironments{{"Dev", "Other"}}}));
  EXPECT_EQ(adopting.adopt, (std::map<std::string, ProxyProvider>{{"ANTHROPIC_API_KEY", ProxyProvider::anthropic}}));
  EXPECT_EQ(codeOf([&] { vault().reveal(next, {}, {}, context_); }), "protected_key");
  EXPECT_TRUE(split().adopt.empty());
  bindNew("SECOND_ANTHROPIC_KEY", "sk-ant-made-up-not-protected-2");
  EXPECT_EQ(split().keys.size(), 1u);
  vault().bind(environment_, {"SECOND", key_, {}, {}});
  EXPECT_EQ(codeOf([&] { split(); }), "proxy_two_keys");
  vault().bind(environment_, {"SECOND", next, {}, {}});
  vault().addVersion(next, newVersion("sk-ant-made-up-the-one-after-2"));
  vault().bind(environment_, {"SECOND", next, 1, {}});
  EXPECT_EQ(codeOf([&] { split(); }), "proxy_two_keys") << "two versions of one key";
  vault().unbind(environment_, "SECOND");
  bindNew("ANTHROPIC_API_KEY", kOpenAiKey);
  EXPECT_EQ(
      sentenceOf([&] { split(RenderValues::redact); }),
      "ANTHROPIC_API_KEY was bound to a protected key, and the key there now belongs to another provider, so "
      "sorvane cannot tell whether it should stay protected. Nothing was shared. Ask the user to review Settings > "
      "Agents > Protected keys.");
}

TEST_F(Protected, settingsThatWereTakenAwayOrPutBackAreNoticed) {
  vault().protectSecret(plain_, ProxyProvider::openai);
  const std::string earlier(memory_.read(setting(kLocalProxySetting)).view());
  vault().protectSecret(key_, ProxyProvider::anthropic);
  struct Case {
    std::string_view name;
    std::function<void()> harm;
  };
  const auto saved = [&] {
    std::map<std::string, std::string> items;
    for (const std::string& account : memory_.accounts()) items[account] = std::string(memory_.read(account).view());
    return items;
  }();
  const Case cases[] = {
      {"settings gone", [&] { memory_.remove(setting(kLocalProxySetting)); }},
      {"witness gone", [&] { memory_.remove(setting(kLocalProxyWitnessSetting)); }},
      {"settings put back", [&] { memory_.store(setting(kLocalProxySetting), base::SecretText(earlier)); }},
      {"settings of another vault", [&] { memory_.store(setting(kLocalProxySetting), base::SecretText("AAAA")); }},
      {"all but the mark gone",
       [&] {
         for (const auto name : {kLocalProxySetting, kLocalProxyWitnessSetting, kLocalProxyAnchorSetting}) {
           memory_.remove(setting(name));
         }
       }},
  };
  for (const bool restarted : {false, true}) {
    for (const Case& item : cases) {
      SCOPED_TRACE(std::string(item.name) + (restarted ? ", restarted" : ""));
      for (const auto& [account, value] : saved) memory_.store(account, base::SecretText(value));
      open();
      EXPECT_EQ(split().keys.size(), 2u + 1u);
      item.harm();
      if (restarted) open();
      EXPECT_EQ(sentenceOf([&] { split(); }), kRemoved);
      EXPECT_EQ(codeOf([&] { vault().reveal(key_, {}, {}, context_); }) == "", false);
      // What is no provider's key is not concerned.
      const std::string free =
          vault().createSecret(newSecret("Free" + std::to_string(restarted) + std::string(item.name), "ordinary")).id;
      EXPECT_EQ(vault().reveal(free, {}, {}, context_).value.view(), "ordinary");
      EXPECT_EQ(sentenceOf([&] { vault().protectSecret(plain_, ProxyProvider::openai); }), kRemoved);
      vault().confirmProtection();
      EXPECT_EQ(vault().protection().state, ProtectionState::present);
      if (!restarted) {
        EXPECT_EQ(split().keys.size(), 3u);
      }
    }
  }
}

TEST_F(Protected, theProviderIsToldByWhatAgrees) {
  const auto providerOf = [&](const std::string& name, std::string_view value) {
    return vault().recognisedProvider(vault().createSecret(newSecret(name, value)).id);
  };
  EXPECT_EQ(providerOf("a", "sk-ant-made-up-0123456789"), ProxyProvider::anthropic);
  EXPECT_EQ(providerOf("b", "sk-or-v1-made-up-0123456789"), ProxyProvider::openrouter);
  EXPECT_EQ(providerOf("c", "sk-proj-made-up-0123456789"), ProxyProvider::openai);
  EXPECT_EQ(providerOf("deepseek", "sk-made-up-0123456789abcd"), std::nullopt) << "others' keys begin so, too";
  EXPECT_EQ(providerOf("openai d", "sk-made-up-0123456789abcd"), ProxyProvider::openai);
  EXPECT_EQ(providerOf("openai e", "sk-ant-made-up-0123456789"), std::nullopt);
  const std::string named = vault().createSecret(newSecret("f", "made-up-of-no-known-form")).id;
  EXPECT_EQ(vault().recognisedProvider(named), std::nullopt);
  vault().bind(environment_, {"OPENROUTER_API_KEY", named, {}, {}});
  EXPECT_EQ(vault().recognisedProvider(named), ProxyProvider::openrouter);
}

TEST_F(Protected, whatIsConfirmedIsNewerThanAllThatWasThereBefore) {
  vault().protectSecret(key_, ProxyProvider::anthropic);
  const auto read = [&](std::string_view name) { return std::string(memory_.read(setting(name)).view()); };
  const std::string settings = read(kLocalProxySetting), witness = read(kLocalProxyWitnessSetting);
  vault().protectSecret(plain_, ProxyProvider::openai);
  memory_.remove(setting(kLocalProxySetting));
  open();
  ASSERT_EQ(vault().protection().state, ProtectionState::removed);
  vault().confirmProtection();
  memory_.store(setting(kLocalProxySetting), base::SecretText(settings));
  memory_.store(setting(kLocalProxyWitnessSetting), base::SecretText(witness));
  EXPECT_EQ(vault().protection().state, ProtectionState::removed);
}

/// Works until change `left` is reached, then fails every change.
class FailingSettings final : public SealedSettings {
 public:
  FailingSettings(SealedSettings& real, int left) : real_(real), left_(left) {}
  std::optional<base::SecretText> load(std::string_view name) override { return real_.load(name); }
  void save(std::string_view name, std::string_view record) override {
    step();
    real_.save(name, record);
  }
  void remove(std::string_view name) override {
    step();
    real_.remove(name);
  }
  bool hasFailed() const { return left_ < 0; }

 private:
  void step() {
    if (--left_ < 0) throw SettingError(SettingError::Case::storage, "no more");
  }
  SealedSettings& real_;
  int left_;
};

TEST_F(Protected, aSaveThatIsCutOffLeavesTheOldOrTheNewSettings) {
  // The first save ever, then one after it; long enough to lie in parts.
  int cutOff = 0;
  for (int saves = 0; saves < 2; ++saves) {
    for (int left = 0;; ++left) {
      SCOPED_TRACE(std::to_string(saves) + ", " + std::to_string(left));
      ProtectedKeys known(vault().settings(), memory_);
      const LocalProxySettings before = *known.known().settings;
      LocalProxySettings wanted;
      wanted.options = std::string(6000, static_cast<char>('a' + left)) + std::to_string(saves);
      FailingSettings failing(vault().settings(), left);
      ProtectedKeys cut(failing, memory_);
      try {
        cut.save(wanted);
      } catch (const SettingError&) {
      }
      ProtectedKeys again(vault().settings(), memory_);
      EXPECT_TRUE(*cut.known().settings == *again.known().settings) << "what is known is what holds";
      EXPECT_NE(again.known().state, ProtectionState::removed);
      EXPECT_TRUE(*again.known().settings == before || *again.known().settings == wanted);
      if (!failing.hasFailed()) break;
      ++cutOff;
    }
  }
  EXPECT_GT(cutOff, 10);
}

}  // namespace
}  // namespace sorvane::test
