"""How the CI commands find their Forgejo token, seen from outside the process.

Failing lookups use --host 127.0.0.1, so nothing could leave the machine even if a request
were made. Successful ones run inside a private network namespace (root only), where an HTTPS
stand-in for the Forgejo server listens on 127.0.0.1:443 and "localhost" is the host; this
file doubles as the probe that runs there (`--probe <case.json>`). The matching rules
themselves are covered by the unit tests.
"""

import json
import os
import secrets
import shutil
import ssl
import subprocess
import sys
import tempfile
import unittest

import harness

NO_TOKEN = b"no token found; set FORGEJO_TOKEN or configure tea"
SECRET = "secret-of-another-login"


class TokenResolutionTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.TemporaryDirectory()
        self.addCleanup(self.home.cleanup)

    def write_tea_config(self, text):
        directory = os.path.join(self.home.name, ".config", "tea")
        os.makedirs(directory, exist_ok=True)
        with open(os.path.join(directory, "config.yml"), "w") as config:
            config.write(text)

    def assert_no_token(self, args, env):
        status, out, err = harness.run_kelbo(*args, env={"HOME": self.home.name, **env})
        self.assertEqual(status, 1, err)
        self.assertEqual(out, b"")
        self.assertTrue(err.startswith(b"Error: " + NO_TOKEN + b"\n"), err)
        self.assertTrue(err.endswith(NO_TOKEN + b"\n"), err)
        self.assertNotIn(SECRET.encode(), err)

    def test_commands_fail_when_no_source_has_a_token_for_the_host(self):
        # With an empty token for the host, the other login's token must be neither used nor
        # shown; a malformed file is passed over silently.
        empty_for_the_host = (
            "logins:\n"
            "  - name: local\n    url: https://127.0.0.1:3000\n    token: \"\"\n"
            "  - name: other\n    url: https://127.0.0.2\n    token: " + SECRET + "\n")
        malformed = "logins: [\n  - url: {\n"
        list_command = ["ci", "workflow", "list", "--host", "127.0.0.1"]
        run_command = ["ci", "workflow", "run", "ci.yml", "--host", "127.0.0.1"]
        cases = [
            (empty_for_the_host, list_command, {}),
            (empty_for_the_host, list_command, {"FORGEJO_TOKEN": ""}),
            (empty_for_the_host, run_command, {}),
            (empty_for_the_host, run_command, {"FORGEJO_TOKEN": ""}),
            (malformed, list_command, {}),
        ]
        for config, args, env in cases:
            with self.subTest(config=config, args=args, env=env):
                self.write_tea_config(config)
                self.assert_no_token(args, env)


def probe(case_file):
    """Runs inside the namespace: serves HTTPS on 127.0.0.1:443 and runs one kelbo command."""
    with open(case_file) as source:
        case = json.load(source)
    server = harness.StandInServer(
        lambda request: (200, {"Content-Type": "application/json"}, b"[]"), port=443)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(case["cert"], case["key"])
    server.server.socket = context.wrap_socket(server.server.socket, server_side=True)
    with server:
        status, out, err = harness.run_kelbo(*case["args"], env=case["env"], timeout=60)
    seen = [{"path": request.path, "authorization": request.headers.get("Authorization")}
            for request in server.recorded()]
    print(json.dumps({"status": status, "stdout": out.decode(errors="replace"),
                      "stderr": err.decode(errors="replace"), "seen": seen}))


def namespace_unavailable():
    if os.geteuid() != 0:
        return "needs root to create network namespaces"
    for program in ("ip", "openssl"):
        if shutil.which(program) is None:
            return f"needs {program}"
    if not os.access(harness.KELBO, os.X_OK):
        return "kelbo binary not built"
    return None


UNAVAILABLE = namespace_unavailable() if __name__ != "__main__" else None


@unittest.skipIf(UNAVAILABLE, UNAVAILABLE or "")
class TokenInUseTest(unittest.TestCase):
    """The token found reaches the server in the Authorization header."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory()
        cls.cert = os.path.join(cls.work.name, "cert.pem")
        cls.key = os.path.join(cls.work.name, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                        "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost",
                        "-keyout", cls.key, "-out", cls.cert],
                       check=True, capture_output=True, timeout=60)
        cls.namespace = f"kelbo-test-{os.getpid()}-{secrets.token_hex(3)}"
        subprocess.run(["ip", "netns", "add", cls.namespace], check=True, capture_output=True)
        subprocess.run(["ip", "-n", cls.namespace, "link", "set", "lo", "up"],
                       check=True, capture_output=True)

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["ip", "netns", "delete", cls.namespace], capture_output=True)
        cls.work.cleanup()

    def run_inside(self, tea_config, env):
        home = tempfile.mkdtemp(dir=self.work.name)
        if tea_config is not None:
            directory = os.path.join(home, "Library", "Application Support", "tea")
            os.makedirs(directory)
            with open(os.path.join(directory, "config.yml"), "w") as config:
                config.write(tea_config)
        case_file = os.path.join(home, "case.json")
        with open(case_file, "w") as out:
            json.dump({"cert": self.cert, "key": self.key,
                       "args": ["ci", "workflow", "list", "--host", "localhost", "--repo", "o/r"],
                       "env": {"HOME": home, "SSL_CERT_FILE": self.cert, **env}}, out)
        done = subprocess.run(
            ["ip", "netns", "exec", self.namespace, sys.executable, os.path.abspath(__file__),
             "--probe", case_file],
            capture_output=True, timeout=120, cwd=os.path.dirname(os.path.abspath(__file__)))
        self.assertEqual(done.returncode, 0, done.stderr)
        return json.loads(done.stdout)

    def test_the_token_found_reaches_the_server(self):
        cases = [
            ("the tea login for the host",
             "logins:\n"
             "  - url: https://LOCALHOST\n    token: wrong-case\n"
             "  - url: https://localhost:3000\n    token: \"\"\n"
             "  - url: https://localhost:3000/\n    token: from-tea\n", {}, "from-tea"),
            ("the environment wins", "logins:\n  - url: https://localhost\n    token: from-tea\n",
             {"FORGEJO_TOKEN": "from-env"}, "from-env"),
        ]
        for name, config, env, token in cases:
            with self.subTest(name):
                seen = self.run_inside(config, env)
                self.assertEqual(seen["status"], 0, seen["stderr"])
                self.assertEqual([request["authorization"] for request in seen["seen"]],
                                 ["token " + token])
                self.assertEqual(seen["seen"][0]["path"],
                                 "/api/v1/repos/o/r/contents/.forgejo/workflows")
                self.assertNotIn(token, seen["stdout"] + seen["stderr"])

if __name__ == "__main__":
    if sys.argv[1:2] == ["--probe"]:
        probe(sys.argv[2])
    else:
        unittest.main()
