#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "base/codec.h"
#include "support/corpus.h"
#include "vault/config_scan.h"
#include "vault/credential_test.h"
#include "vault/env_reader.h"

namespace sorvane::vault {
namespace {

using Json = nlohmann::json;
using Pairs = std::map<std::string, std::string>;

std::vector<Json> linesOf(const std::string& corpus) {
  std::vector<Json> rows;
  std::istringstream text(test::textOfFile(test::corpus(corpus)));
  for (std::string line; std::getline(text, line);) rows.push_back(Json::parse(line));
  return rows;
}

Pairs pairsOf(const EnvText& text) {
  Pairs pairs;
  for (const EnvEntry& entry : text.entries) pairs.emplace(entry.name, entry.value.view());
  EXPECT_EQ(pairs.size(), text.entries.size()) << "a name stands twice";
  return pairs;
}

TEST(EnvReader, agreesWithWhatEveryCommonReaderMakesOfAFile) {
  int cases = 0;
  for (const Json& row : linesOf("env/consensus.jsonl")) {
    const auto read = readEnv(row["input"].get<std::string>());
    ASSERT_TRUE(read) << row["id"];
    EXPECT_EQ(pairsOf(*read), row["expect"].get<Pairs>()) << row["id"];
    ++cases;
  }
  EXPECT_EQ(cases, 44);
}

TEST(EnvReader, readsTheDisputedCasesAsRecommendedSaveForEscapes) {
  // Quoted values stand byte for byte: "\n", "\\" and "\"" are not undone.
  const std::set<std::string> keptAsTheyStand = {"dq-nl-esc", "dq-tab-esc",    "dq-bs",       "dq-bs-n",
                                                 "dq-win",    "dq-dollar-esc", "json-dq-esc", "pem-esc"};
  std::set<std::string> differ;
  int agree = 0, refusedLines = 0;
  for (const Json& row : linesOf("env/cases.jsonl")) {
    const std::string id = row["id"];
    const auto read = readEnv(row["input"].get<std::string>());
    ASSERT_TRUE(read) << id;
    if (row["recommended"].contains("!error")) {
      EXPECT_GE(read->skippedLines, 1U) << id;
      ++refusedLines;
    } else if (pairsOf(*read) == row["recommended"].get<Pairs>()) {
      EXPECT_EQ(read->skippedLines, 0U) << id;
      ++agree;
    } else {
      differ.insert(id);
    }
  }
  EXPECT_EQ(differ, keptAsTheyStand);
  EXPECT_EQ(agree, 88);
  EXPECT_EQ(refusedLines, 23);
}

TEST(EnvReader, aLineThatIsNotUnderstoodCostsOnlyItself) {
  const struct {
    std::string text;
    Pairs pairs;
    std::size_t skipped;
  } cases[] = {
      {"A=\"b\nC=d\n", {{"C", "d"}}, 1},
      {"A='b\nB='c'\nC=d\n", {{"B", "c"}, {"C", "d"}}, 1},
      {"A=\"b\" c\nC=d\n", {{"C", "d"}}, 1},
      {"<<<<<<< HEAD\nA=b\n=======\nA=c\n>>>>>>> x\n", {{"A", "c"}}, 3},
      {"if true; then\nexport\nexport A\nexport B=1\n", {{"B", "1"}}, 3},
      {"A=\"say \\\"B=c\\\"\"\nD=e", {{"A", "say \\\"B=c\\\""}, {"D", "e"}}, 0},
      {"\xEF\xBB\xBF# c\r\n\r\nexport\tA='x\r\ny'\r\n", {{"A", "x\r\ny"}}, 0},
      {"A=`b c` # d\n", {{"A", "b c"}}, 0},
  };
  for (const auto& [text, pairs, skipped] : cases) {
    const auto read = readEnv(text);
    ASSERT_TRUE(read);
    EXPECT_EQ(pairsOf(*read), pairs) << text;
    EXPECT_EQ(read->skippedLines, skipped) << text;
  }
}

TEST(EnvReader, theLastOfDuplicatesHoldsInThePlaceOfTheFirst) {
  const auto read = readEnv("A=1\nB=\"x\ny\"\nA=2\nC=3\nA=4\nB=5\n");
  ASSERT_TRUE(read);
  ASSERT_EQ(read->entries.size(), 3U);
  EXPECT_EQ(read->entries[0].name, "A");
  EXPECT_EQ(read->entries[0].value.view(), "4");
  EXPECT_EQ(read->entries[0].line, 6U);
  EXPECT_EQ(read->entries[1].line, 7U);
  EXPECT_EQ(read->entries[2].line, 5U);
  EXPECT_EQ(read->duplicates, (std::vector<std::string>{"A", "B"}));
}

TEST(EnvReader, bytesThatAreNoTextAreRefused) {
  EXPECT_FALSE(readEnv(std::string_view("A=b\0c", 5)));
  EXPECT_FALSE(readEnv("A=\xff\n"));
  EXPECT_FALSE(
      readEnv("\xFF\xFE"
              "A"));
  EXPECT_TRUE(readEnv(""));
}

TEST(CredentialTest, madeUpKeysAreSeenAndLookAlikesAreNot) {
  int samples = 0, seen = 0, named = 0;
  for (const Json& row : linesOf("credential_shapes/true_positives.jsonl")) {
    const auto bytes = base::parseBase64(row["sample_b64"].get<std::string>());
    ASSERT_TRUE(bytes);
    const std::string_view sample = base::textOf(*bytes);
    ++samples;
    seen += looksLikeCredential(sample) ? 1 : 0;
    named += isCredential("NEUTRAL", sample) ? 1 : 0;
    EXPECT_TRUE(isCredential("SERVICE_TOKEN", sample)) << row["rule"];
  }
  EXPECT_EQ(samples, 166);
  // The rest are short, all hexadecimal, or of a shape that only their own service knows.
  EXPECT_EQ(seen, 142);
  EXPECT_EQ(named, 156);
  // A value of a .env file needs no body behind a known beginning, and its length and characters are enough: what is
  // taken too many is seen before an import, what is left out is not.
  const std::set<std::string> takenWithAName = {"alphabet", "aws-doc-key",     "aws-doc-secret", "camel",  "git-sha1",
                                                "md5",      "prefix-only-ghp", "prefix-only-sk", "repeat", "sk-short"};
  std::set<std::string> taken;
  int lookAlikes = 0;
  for (const Json& row : linesOf("credential_shapes/false_positives.jsonl")) {
    const std::string sample = row["sample"];
    EXPECT_FALSE(looksLikeCredential(sample)) << sample;
    if (isCredential("NEUTRAL", sample) && !isPlaceholder(sample)) taken.insert(row["shape"]);
    ++lookAlikes;
  }
  EXPECT_EQ(taken, takenWithAName);
  EXPECT_EQ(lookAlikes, 34);
}

TEST(CredentialTest, theNameDecidesBeforeTheValuesShape) {
  const std::string token = "ghp_" + std::string(33, 'a') + "1b2";
  const struct {
    std::string key, value;
    bool credential;
  } cases[] = {
      {"PORT", "3000", false},
      {"NODE_ENV", "production", false},
      {"GITHUB_TOKEN", token, true},
      {"ANYTHING", token, true},
      {"db_password", "pw", true},
      {"DB_PASSWORD", "  ", false},
      {"SSH_AUTH_SOCK", "/run/user/1000/agent", false},
      {"ssh_auth_sock", token, false},
      {"SIGNING_KEY_FILE", "/etc/keys/signing.pem", false},
      {"DATABASE_URL", "postgres://app:hunter2@db/shop", true},
      {"DATABASE_URL", "postgres://db/shop", false},
      {"DATABASE_URL", "postgres://:@db/shop?next=://a:b@c", true},
      {"IMAGE", "registry-mirror/web-application:latest", false},
      {"BUILD", "da39a3ee5e6b4b0d3255bfef95601890afd80709", true},
      {"ID", "550e8400-e29b-41d4-a716-446655440000", true},
      {"SERVICE", "a-service-name", false},
      {"OPAQUE", "Zk3vQ9pLx7Rw2TnB8yHc4MdF", true},
      {"OPAQUE", "Zk3vQ9pLx7Rw2TnB8yHc4Md", false},
      {"OPAQUE", "Zk3vQ9pLx7Rw2TnB8yHc4Md F", false},
      {"LINK", "https.Zk3vQ9pLx7Rw2TnB8yHc4MdF", false},
  };
  for (const auto& [key, value, credential] : cases)
    EXPECT_EQ(isCredential(key, value), credential) << key << ' ' << value;
}

TEST(CredentialTest, placeholdersHoldNoValue) {
  for (const char* text : {"<your key>", "xxxx", "XxX", "ChangeMe", "your_token", "YOUR-secret", "null", "todo"}) {
    EXPECT_TRUE(isPlaceholder(text)) << text;
  }
  for (const char* text : {"", "<a", "xxxy", "changeme1", "yours", "examples"})
    EXPECT_FALSE(isPlaceholder(text)) << text;
}

TEST(CredentialTest, kindsAndNamesComeFromTheShape) {
  const struct {
    std::string value, kind, name;
  } cases[] = {
      {"sk-ant-api03-abc1", "Anthropic key", "ANTHROPIC_API_KEY"},
      {"sk-or-v1-abc1", "OpenRouter key", "OPENROUTER_API_KEY"},
      {" sk-proj-abc1\n", "OpenAI key", "OPENAI_API_KEY"},
      {"github_pat_11A", "GitHub token", "GITHUB_TOKEN"},
      {"AKIA0000000000000000", "AWS access key", "AWS_ACCESS_KEY_ID"},
      {"-----BEGIN RSA PRIVATE KEY-----\nAA", "private key", ""},
      {"-----BEGIN CERTIFICATE-----", "secret", ""},
      {"mysql://a:b@c/d", "connection string", "DATABASE_URL"},
      {"other", "secret", ""},
  };
  for (const auto& [value, kind, name] : cases) {
    EXPECT_EQ(kindOf(value), kind) << value;
    EXPECT_EQ(suggestedName(value), name) << value;
  }
}

TEST(ConfigScan, masksShowTheEdgesOfLongValuesOnly) {
  EXPECT_EQ(maskedEdges("abcdefghijkl"), "abc......kl");
  EXPECT_EQ(maskedEdges("abcdefghijk"), "......");
  EXPECT_EQ(maskedEdges(""), "......");
  EXPECT_EQ(maskedEdges("äöüäöüäöüäöß"), "äöü......öß");
  EXPECT_EQ(maskedEdges("äöüäöüäöüäö"), "......") << "11 characters in 22 bytes";
}

std::string shown(const std::vector<ScanFinding>& findings) {
  std::string out;
  for (const ScanFinding& f : findings)
    out += std::to_string(f.line) + ' ' + f.key + ' ' + f.masked + ' ' + f.kind + '\n';
  return out;
}

TEST(ConfigScan, findsTheCredentialsOfConfigurationFilesAndNoReferences) {
  const std::string token = "ghp_0123456789abcdefghijABCDEFGHIJ012345";
  const std::string json = R"({ // don't stop here
  "author": "Jane Doe", "maxTokens": "4096", "tokenizer": "cl100k_base",
  "env": {"GITHUB_TOKEN": ")" +
                           token + R"(", "A_TOKEN": "${GITHUB_TOKEN}", "B_TOKEN": "$GITHUB_TOKEN", "C_KEY": "<key>"},
  "headers": {"Authorization": "Bearer )" +
                           token + R"(", "X-Ref": "Bearer ${GITHUB_TOKEN}"},
  "args": ["--header", "--api-key=)" +
                           token + R"("]
  "commit": "da39a3ee5e6b4b0d3255bfef95601890afd80709", "file": "/var/lib/token/current"
})";
  EXPECT_EQ(shown(scanConfigText(json)),
            "3 GITHUB_TOKEN ghp......45 GitHub token\n"
            "4 Authorization ghp......45 GitHub token\n"
            "5 args ghp......45 GitHub token\n");
  EXPECT_EQ(shown(scanConfigText("[x.env]\r\ndb_password = 'Tr0ub4dor-and-3-more'\r\nurl=\"redis://u:p4ss@h\"\r\n")),
            "2 db_password Tr0......re secret\n3 url red......@h connection string\n");
  EXPECT_EQ(shown(scanEnvText("PORT=1\n\nA_TOKEN=your_token\nB_TOKEN=$C\nD_TOKEN=" + token + "\n")),
            "5 D_TOKEN ghp......45 GitHub token\n");
  // Quotes that nothing closes cost no more than a look at the line.
  std::string quotes;
  while (quotes.size() < (1U << 20)) quotes += "\\\"";
  EXPECT_TRUE(scanConfigText(quotes).empty());
}

}  // namespace
}  // namespace sorvane::vault
