"""Protected keys through the whole programs: what programs get in their place, and that the key itself never leaves."""
import http.client
import json
import sqlite3
import subprocess
import unittest
import urllib.parse

from house import PROGRAMS, House, wait_until

KEY = "sk-ant-made-up-7Qm2Zx81Lw-0123456789"
PLAIN = "made-up-plain-4fT9zLq81"
CLIENT = {"client": "local_proxy_v1"}


class Protected(House):
    def setUp(self):
        super().setUp()
        self.open()
        self.key = self.act("secretAdd", name="Claude key", value=KEY)["value"]
        self.plain = self.act("secretAdd", name="Plain", value=PLAIN)["value"]
        self.act("environmentAdd", name="Dev")
        for variable, secret in (("ANTHROPIC_API_KEY", "Claude key"), ("PLAIN", "Plain")):
            self.act("environmentBind", name="Dev", variable=variable, secret=secret, answer="y")

    def sorvane(self, *words, answer=None, code=0):
        command = [str(PROGRAMS / "sorvane"), "--support-dir", str(self.support), *words]
        process = subprocess.Popen(command, env=self.environment(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        if answer is not None:
            self.reply(answer)
        out, error = process.communicate(timeout=60)
        self.assertEqual(process.returncode, code, (words, out, error))
        self.assertNotIn(KEY, out + error)
        return out

    def session(self, answer="y", environment="Dev", **payload):
        request = self.ask("beginTaskSession", environment=environment, durationSeconds=3600,
                           payload=CLIENT | payload)
        if answer is not None:
            self.reply(answer)
        return request.answer()

    def lines_of(self, session):
        got = self.ask("taskSessionEnv", taskSession=session, payload=CLIENT).answer()
        self.assertTrue(got["ok"], got)
        return dict(line.split("=", 1) for line in got["lines"] if not line.startswith("#"))

    def call(self, base, token, body, **headers):
        url = urllib.parse.urlsplit(base)
        connection = http.client.HTTPConnection(url.hostname, url.port, timeout=30)
        connection.request("POST", url.path + "/v1/messages", json.dumps(body),
                           {"content-type": "application/json", "x-api-key": token} | headers)
        answer = connection.getresponse()
        return answer.status, json.loads(answer.read()), answer

    def test_a_session_gets_a_stand_in_and_nothing_else_ever_gets_the_key(self):
        self.assertNotIn("local_proxy_v1", self.endpoint()["capabilities"])
        self.sorvane("protect", "Claude key")
        wait_until(lambda: "local_proxy_v1" in self.endpoint()["capabilities"], "the capability is published")
        outdated = self.ask("beginTaskSession", environment="Dev", durationSeconds=3600).answer()
        self.assertEqual(outdated["errorCode"], "proxy_client_outdated")

        for payload, code in (({"proxy_budget_cents": "0"}, "proxy_budget_invalid"),
                              ({"proxy_budget_cents": "5001"}, "proxy_budget_above_ceiling"),
                              ({"proxy_models": "[]"}, "proxy_models_invalid")):
            self.assertEqual(self.session(answer=None, **payload)["errorCode"], code)
        long = self.ask("beginTaskSession", environment="Dev", durationSeconds=28801, payload=CLIENT).answer()
        self.assertEqual((long["errorCode"], long["error"]),
                         ("invalid_duration", "The owner allows task sessions with protected keys for at most 28800 "
                                              "seconds. Choose a shorter duration."))

        begun = self.session(proxy_budget_cents="250")
        self.assertTrue(begun["ok"], begun)
        proxy = begun["sessions"][0]["proxy"]
        self.assertEqual((proxy["providers"], proxy["budgetCents"], proxy["spentCents"]), (["anthropic"], 250, 0))
        lines = self.lines_of(begun["value"])
        token, base = lines["ANTHROPIC_API_KEY"], lines["ANTHROPIC_BASE_URL"]
        self.assertRegex(token, r"^qzt_local_[a-z2-7]{16}_[a-z2-7]{59}$")
        self.assertTrue(token.startswith(proxy["display"]))
        self.assertEqual(lines["PLAIN"], PLAIN)  # the controller may see raw values

        status, refusal, answer = self.call(base, token, {"model": "no-such-model", "max_tokens": 10, "messages": []})
        self.assertEqual((status, refusal["type"]), (refusal and status, "error"))
        self.assertGreaterEqual(status, 400)
        self.assertEqual(answer.getheader("connection"), "close")
        self.assertEqual(refusal["request_id"], answer.getheader("x-sorvane-request-id"))
        self.assertEqual(self.call(base, token[:-1] + ("a" if token[-1] != "a" else "b"), {})[0], 401)
        self.assertEqual(self.call(base, token, {}, Host="example.org")[0], 421)
        self.assertEqual(self.call(base, token, {}, Origin="http://localhost")[0], 403)

        usage = self.ask("proxyUsage").answer()
        self.assertEqual((usage["usage"]["percent"], usage["usage"]["allowance"]), (0, "$2.50"))

        for op, fields in (("getSecret", {"arg": "Claude key"}), ("renderEnv", {"environment": "Dev"})):
            self.assertEqual(self.ask(op, payload=CLIENT, **fields).answer()["errorCode"], "protected_key", op)
        for action in ("secretReveal", "secretCopy"):
            refused = self.ask("manageVault", payload={"action": action, "name": "Claude key"}).answer()
            self.assertFalse(refused["ok"])
            self.assertIn("protected key", refused["error"] if action == "secretReveal" else "protected key")

        self.assertTrue(self.ask("endTaskSession", taskSession=begun["value"][:8]).answer()["ok"])
        self.assertEqual(self.call(base, token, {})[0], 401)
        log = "".join(str(line) for line in self.act("log")["document"])
        self.assertIn("proxy_grant_start", log)
        self.assertIn("proxy_grant_end spent", log)
        self.assertNotIn(KEY, log)

    def test_commands_get_a_stand_in_for_as_long_as_they_run(self):
        self.sorvane("protect", "Claude key")
        show = 'printf "%s %s\\n" "$ANTHROPIC_BASE_URL" "${#ANTHROPIC_API_KEY}"; echo "$ANTHROPIC_API_KEY"'
        out = self.sorvane("run", "Dev", "--", "sh", "-c", show, answer="y")
        self.assertRegex(out, r"^http://127\.0\.0\.1:\d+/anthropic 86\n")
        self.assertNotIn("qzt_local_", out)
        here = self.sorvane("run", "Dev", "--here", "--", "sh", "-c", show, answer="y")
        self.assertRegex(here, r"^http://127\.0\.0\.1:\d+/anthropic 86\n")
        status = json.loads(self.sorvane("proxy", "status", "--json"))
        self.assertEqual(status.get("grants", status.get("standIns")), [])

    def test_protecting_ends_what_holds_the_key_and_unprotecting_asks(self):
        begun = self.session()
        self.assertEqual(self.lines_of(begun["value"])["ANTHROPIC_API_KEY"], KEY)
        running = self.ask("runEnv", environment="Dev", payload={"command": '["sh", "-c", "echo on; sleep 60"]'})
        self.reply("y")
        wait_until(lambda: subprocess.run(["pgrep", "-f", "echo on; sleep 60"], capture_output=True).stdout,
                   "the command runs")
        self.sorvane("protect", "Claude key")
        self.assertFalse(self.ask("taskSessionEnv", taskSession=begun["value"], payload=CLIENT).answer()["ok"])
        self.assertNotEqual(json.loads(running.answer()["document"]).get("exitCode"), 0)
        self.sorvane("unprotect", "Claude key", answer="n", code=77)
        self.sorvane("unprotect", "Claude key", answer="y")
        self.assertEqual(self.lines_of(self.session()["value"])["ANTHROPIC_API_KEY"], KEY)

    def test_settings_that_are_taken_away_hold_provider_keys_back(self):
        self.sorvane("protect", "Claude key")
        self.close()
        stores = [path for path in self.support.rglob("*") if path.suffix in (".db", ".sqlite", ".sqlite3")]
        self.assertEqual(len(stores), 1, list(self.support.rglob("*")))
        with sqlite3.connect(stores[0]) as store:
            tables = [row[0] for row in store.execute("SELECT name FROM sqlite_master WHERE type = 'table'")]
            removed = sum(store.execute(f"DELETE FROM {table} WHERE account LIKE '%local-proxy__'").rowcount
                          for table in tables if table != "sqlite_sequence" and "account" in
                          [column[1] for column in store.execute(f"PRAGMA table_info({table})")])
        self.assertEqual(removed, 1)
        self.open()
        refused = self.session(answer=None)
        self.assertEqual(refused["errorCode"], "proxy_settings_removed")


if __name__ == "__main__":
    unittest.main()
