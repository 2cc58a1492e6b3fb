#!/usr/bin/env python3
"""tour.py SORVANED SORVANE: an agent's command is run with credentials that the agent never sees.

Everything is real but the credentials: the programs as built, the socket, the command. It takes place in a throwaway folder,
checks what it claims, ends by itself and leaves nothing behind. Exits 0 when everything was as said.
"""
import json
import os
import pathlib
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
ENVIRONMENT = "shop"
MODEL_KEY = "ANTHROPIC_API_KEY"
AGENT = "Tour agent"


class Wrong(Exception):
    """Something was not as the tour says it is."""


def step(sentence):
    print(f"\n{step.number}. {sentence}")
    step.number += 1


step.number = 1


def show(text):
    for line in text.rstrip("\n").splitlines():
        print(f"     {line}")


def read_env(path):
    """The example's own file: NAME=value lines, the value bare or in quotes."""
    values = {}
    for line in path.read_text().splitlines():
        found = re.fullmatch(r"([A-Z_]+)=(\"?'?)(.*)\2", line)
        if found:
            values[found[1]] = found[3]
    return values


class Owner:
    """The approver program, with sorvaned on its terminal."""

    def __init__(self, sorvaned, support, environment):
        self._process = subprocess.Popen(
            [sys.executable, str(HERE / "approver.py"), sorvaned, "--support-dir", str(support), "--store", "embedded"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=environment)
        self._hear("ready")

    def _hear(self, key):
        line = self._process.stdout.readline()
        message = json.loads(line) if line else {"ended": "at once"}
        if key not in message:
            raise Wrong(f"The approver said {message} where {key} was expected.")
        return message

    def expect(self, *words):
        self._process.stdin.write(json.dumps({"expect": words}) + "\n")
        self._process.stdin.flush()

    def asked(self):
        message = self._hear("question")
        if message["answer"] != "yes":
            raise Wrong("The owner was asked something unexpected and said no:\n" + message["question"])
        return message["question"]

    def finish(self):
        """Ends sorvaned; returns everything its terminal showed."""
        self._process.stdin.close()
        message = self._hear("ended")
        self._process.wait()
        if message["ended"] != 0:
            raise Wrong(f"sorvaned ended with {message['ended']}:\n{message['shown']}")
        return message["shown"]

    def kill(self):
        if self._process.poll() is None:
            self._process.stdin.close()
            try:
                self._process.wait(20)
            except subprocess.TimeoutExpired:
                self._process.send_signal(signal.SIGKILL)
                self._process.wait()


class Tour:
    def __init__(self, sorvaned, sorvane, folder):
        self.sorvane, self.folder = sorvane, folder
        self.support = folder / "support"
        self.environment = {name: os.environ[name] for name in ("PATH", "LANG", "TERM") if name in os.environ}
        self.environment |= {"HOME": str(folder), "USER": "tour", "SHELL": "/bin/sh"}
        self.seen = []  # whatever left sorvane; no value may stand in it
        self.project = folder / "shop"
        shutil.copytree(HERE / "example", self.project)
        self.values = read_env(self.project / ".env")
        self.owner = None
        self.sorvaned = sorvaned

    def command(self, *words, value=None, expect=None):
        """Runs sorvane; with `expect`, the owner is asked a question that holds these words and says yes."""
        if expect:
            self.owner.expect(*expect)
        done = subprocess.run([self.sorvane, "--support-dir", str(self.support), *words], input=value or "", text=True,
                              capture_output=True, env=self.environment, timeout=60)
        if done.returncode != 0:
            raise Wrong(f"sorvane {' '.join(words)} ended with {done.returncode}:\n{done.stderr}")
        question = self.owner.asked() if expect else None
        self.seen += [done.stdout, done.stderr]
        return done.stdout, question

    def request(self, token, op, **fields):
        """What an agent does: one JSON request over the socket, one JSON response back."""
        endpoint = json.loads((self.support / "agent.json").read_text())
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
            connection.settimeout(60)
            connection.connect(endpoint["socketPath"])
            connection.sendall(json.dumps({"token": token, "op": op, "requestor": "the tour", **fields}).encode())
            connection.shutdown(socket.SHUT_WR)
            answer = b"".join(iter(lambda: connection.recv(65536), b"")).decode()
        self.seen.append(answer)
        return json.loads(answer)

    def perform(self):
        step("A throwaway support folder is made, and sorvaned starts in it, on a terminal of its own, with the embedded store. It "
             "offers a passphrase, under which it seals its values; a throwaway one is typed there.")
        self.owner = Owner(self.sorvaned, self.support, self.environment)

        step(f"The example project has a .env file with {len(self.values)} credentials. Each is stored as a secret, through a pipe.")
        for name, value in self.values.items():
            self.command("secret", "add", name, value=value)
        show(self.command("secret", "list")[0])

        step(f"An environment “{ENVIRONMENT}” is made for the project's folder, and the secrets are bound to its variables. Each time the "
             "owner is asked first.")
        self.command("env", "create", ENVIRONMENT, "--folder", str(self.project))
        for name in self.values:
            self.command("env", "bind", ENVIRONMENT, name, name, expect=["[y/N]", name])
        show(self.command("env", "show", ENVIRONMENT)[0])

        step("The project's .env file is deleted: nothing in the folder holds a credential any more.")
        (self.project / ".env").unlink()

        step(f"A client grant is made for an agent, limited to “{ENVIRONMENT}”, without raw values. Its token is shown once.")
        output, _ = self.command("agent", "add", AGENT, "--env", ENVIRONMENT, "--json", expect=[AGENT])
        token = json.loads(output)["token"]

        step("The agent asks for one raw value. sorvane refuses, and does not even ask the owner.")
        answer = self.request(token, "getSecret", arg="PAYMENT_KEY")
        if answer["ok"]:
            raise Wrong("A grant without raw values was given one.")
        show(answer["error"])

        step("The agent asks for the project's deploy tool to be run with the environment. This is what the owner sees, and answers "
             "with y:")
        self.owner.expect(AGENT, "./deploy")
        answer = self.request(token, "runEnv", environment=ENVIRONMENT, directory=str(self.project),
                              payload={"command": json.dumps(["./deploy"]), "timeoutSeconds": "30"})
        show(re.search(r"=+ sorvane asks.*", self.owner.asked(), re.DOTALL)[0])
        if not answer["ok"]:
            raise Wrong("The command was not run: " + answer.get("error", ""))

        step("The command ran with the real values. This is all the agent gets of its output:")
        show(answer["value"])
        result = json.loads(answer["document"])
        step(f"The command's exit code came back as it was: {result['exitCode']}.")
        if result["exitCode"] != 3 or "connecting to ‹redacted›" not in answer["value"]:
            raise Wrong("The command did not run as the example's tool does.")

        self.work_in_a_session(token)

        self.protect_a_key(token)

        step("The access log says who was given what, and when:")
        show(self.command("log")[0])

        shown = self.owner.finish()
        self.owner = None
        self._check_nothing_leaked(shown)
        step(f"None of the {len(self.values)} values stands in anything that sorvane showed, answered or logged, nor in a file of the "
             "support folder. sorvaned has ended, and the folder is removed.")

    def work_in_a_session(self, token):
        step("For a longer task the agent asks once for a task session. The owner sees this, and answers with y:")
        self.owner.expect(AGENT, "for 1 hour without asking again")
        begun = self.request(token, "beginTaskSession", environment=ENVIRONMENT, durationSeconds=3600)
        show(re.search(r"=+ sorvane asks.*", self.owner.asked(), re.DOTALL)[0])
        if not begun["ok"]:
            raise Wrong("The session was not begun: " + begun.get("error", ""))
        command = {"taskSession": begun["value"], "directory": str(self.project), "payload": {"command": json.dumps(["./deploy"])}}
        step("Within the session commands run without a question, and are masked as before.")
        for _ in range(2):
            answer = self.request(token, "runEnv", **command)
            if not answer["ok"] or "connecting to ‹redacted›" not in answer["value"]:
                raise Wrong("The session did not serve the agent.")
        step("The owner unbinds a secret. The session ends with it, and the agent is told so:")
        self.command("env", "unbind", ENVIRONMENT, next(iter(self.values)), expect=["remove a binding and end task sessions"])
        answer = self.request(token, "runEnv", **command)
        if answer["ok"]:
            raise Wrong("The session outlived a change of its environment.")
        show(answer["error"])

    def protect_a_key(self, token):
        step("The key of a model provider is added and protected: from now on no program gets it, only a stand-in for it.")
        self.values[MODEL_KEY] = "sk-ant-tour-made-up-8Jw3xLq5Vz2Rk7Tn"
        self.command("secret", "add", MODEL_KEY, value=self.values[MODEL_KEY])
        self.command("env", "bind", ENVIRONMENT, MODEL_KEY, MODEL_KEY, expect=["[y/N]", MODEL_KEY])
        show(self.command("protect", MODEL_KEY)[0])
        step("A command of the agent calls a model through sorvane's proxy, which meters every call. This one asks for a model that has "
             "no price, so nothing is sent:")
        call = ("import os, urllib.request as r, urllib.error as e\n"
                "q = r.Request(os.environ['ANTHROPIC_BASE_URL'] + '/v1/messages', b'{\"model\":\"no-such-model\",\"max_tokens\":9,"
                "\"messages\":[{\"role\":\"user\",\"content\":\"hello\"}]}',\n"
                "  {'content-type': 'application/json', 'x-api-key': os.environ['ANTHROPIC_API_KEY']})\n"
                "try: r.urlopen(q)\n"
                "except e.HTTPError as answer: print(answer.code, answer.read().decode())\n")
        self.owner.expect(AGENT, "may spend at most $5.00")
        answer = self.request(token, "runEnv", environment=ENVIRONMENT, directory=str(self.project),
                              payload={"client": "local_proxy_v1", "command": json.dumps([sys.executable, "-c", call])})
        self.owner.asked()
        if not answer["ok"] or "no-such-model" not in answer["value"]:
            raise Wrong("The proxy did not answer the command: " + answer.get("value", answer.get("error", "")))
        show(answer["value"])

    def _check_nothing_leaked(self, shown):
        for name, value in self.values.items():
            needles = {value} if len(value) >= 8 else set()
            if any(needle in text for needle in needles for text in [*self.seen, shown]):
                raise Wrong(f"The value of {name} was shown.")
            for path in self.support.rglob("*"):
                if path.is_file() and value.encode() in path.read_bytes():
                    raise Wrong(f"The value of {name} stands in the file {path.name}.")


def main():
    sorvaned, sorvane = sys.argv[1:]
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    folder = pathlib.Path(tempfile.mkdtemp(prefix="sorvane-tour-"))
    tour = None
    try:
        tour = Tour(sorvaned, sorvane, folder)
        tour.perform()
        return 0
    except Wrong as wrong:
        print(f"\nThe tour stopped: {wrong}", file=sys.stderr)
        return 1
    finally:
        if tour is not None and tour.owner is not None:
            tour.owner.kill()
        shutil.rmtree(folder)


if __name__ == "__main__":
    sys.exit(main())
