"""The test bed of the file-server test: a Samba server in a network
namespace of its own and a workstation's SMB2 client in a second one, joined
by a veth pair whose two addresses exist nowhere else. Everything here is
started by the test bed and ended by process id; the namespaces are removed
even when a test fails."""
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time

# Link-local addresses, only ever on the two ends of the test's veth pair.
SERVER_ADDRESS = "169.254.25.1"
CLIENT_ADDRESS = "169.254.25.2"
PREFIX = "kimset-fs-"
PYTHON = "/usr/bin/python3"  # Debian's, which has impacket
HERE = os.path.dirname(os.path.abspath(__file__))
# ip and smbd live in the system's sbin folders.
os.environ["PATH"] = "/usr/sbin:/usr/bin:/sbin:/bin:" + os.environ.get("PATH", "")


def run(*command, check=True):
    done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True)
    if check and done.returncode != 0:
        raise RuntimeError("%s: exit %d: %s" % (" ".join(command), done.returncode,
                                               done.stdout.strip()))
    return done


def remove_stale_namespaces():
    """Namespaces left by a test bed whose process was killed (by a time-out) before it
    could remove them: named after a process that no longer runs."""
    for line in run("ip", "netns", "list").stdout.splitlines():
        name = line.split()[0] if line.split() else ""
        if not name.startswith(PREFIX):
            continue
        pid = name[len(PREFIX):].split("-")[0]
        if pid.isdigit() and not os.path.exists("/proc/" + pid):
            run("ip", "netns", "delete", name, check=False)


# Shares: defaults (the server as Debian installs it), kernel oplocks (a local
# open breaks a client's cache), posix locking off (the host's locks stay
# inside Samba).
SHARES = {
    "tarvo": "",
    "kernel": "   kernel oplocks = yes\n",
    "nolocks": "   posix locking = no\n",
}


class TestBed:
    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="kimset-fileserver-")
        tag = str(os.getpid())
        self.server_ns = PREFIX + tag + "-srv"
        self.client_ns = PREFIX + tag + "-cli"
        self.veth = "ksfs" + tag[-6:]
        self.smbd = None
        self.hosts = []
        self.namespaces = []

    def share_dir(self, share):
        return os.path.join(self.root, "shares", share)

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        remove_stale_namespaces()
        for ns in (self.server_ns, self.client_ns):
            run("ip", "netns", "add", ns)
            self.namespaces.append(ns)
        run("ip", "link", "add", self.veth + "s", "netns", self.server_ns, "type", "veth",
            "peer", "name", self.veth + "c", "netns", self.client_ns)
        for ns, end, address in ((self.server_ns, "s", SERVER_ADDRESS),
                                 (self.client_ns, "c", CLIENT_ADDRESS)):
            run("ip", "-n", ns, "link", "set", "lo", "up")
            run("ip", "-n", ns, "addr", "add", address + "/30", "dev", self.veth + end)
            run("ip", "-n", ns, "link", "set", self.veth + end, "up")
        self.conf = os.path.join(self.root, "smb.conf")
        for folder in ("lock", "state", "cache", "private", "pid", "ncalrpc", "log"):
            os.makedirs(os.path.join(self.root, "samba", folder))
        shares = ""
        for name, extra in SHARES.items():
            os.makedirs(self.share_dir(name))
            shares += ("[%s]\n   path = %s\n   read only = no\n   guest ok = yes\n"
                       "   force user = root\n%s" % (name, self.share_dir(name), extra))
        state = os.path.join(self.root, "samba")
        with open(self.conf, "w") as conf:
            conf.write(
                "[global]\n"
                "   server role = standalone server\n"
                "   netbios name = KIMSETTEST\n"
                "   workgroup = KIMSETTEST\n"
                "   interfaces = %s/30\n"
                "   bind interfaces only = yes\n"
                "   smb ports = 445\n"
                "   disable netbios = yes\n"
                "   map to guest = Bad User\n"
                "   load printers = no\n"
                "   printcap name = /dev/null\n"
                "   disable spoolss = yes\n"
                "   lock directory = %s/lock\n"
                "   state directory = %s/state\n"
                "   cache directory = %s/cache\n"
                "   private dir = %s/private\n"
                "   pid directory = %s/pid\n"
                "   ncalrpc dir = %s/ncalrpc\n"
                "   passdb backend = tdbsam:%s/private/passdb.tdb\n"
                "   log file = %s/log/smbd.log\n"
                "   log level = 1\n"
                "%s" % ((SERVER_ADDRESS,) + (state,) * 8 + (shares,)))
        self.smbd_log = open(os.path.join(state, "log", "stdout.log"), "w")
        # A session of its own (setsid), so that smbd and the helpers it forks are
        # ended together by the group of the process the test started.
        self.smbd = subprocess.Popen(
            ["ip", "netns", "exec", self.server_ns, "smbd", "--foreground", "--no-process-group",
             "--debug-stdout", "-s", self.conf],
            stdin=subprocess.DEVNULL, stdout=self.smbd_log, stderr=subprocess.STDOUT,
            start_new_session=True)
        deadline = time.monotonic() + 20
        while True:
            probe = run("ip", "netns", "exec", self.client_ns, PYTHON, "-c",
                        "import socket; socket.create_connection(('%s', 445), 1).close()"
                        % SERVER_ADDRESS, check=False)
            if probe.returncode == 0:
                break
            if self.smbd.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("smbd did not start:\n" + self.log())
            time.sleep(0.1)

    def log(self):
        path = os.path.join(self.root, "samba", "log", "stdout.log")
        with open(path, errors="replace") as log:
            return log.read()[-4000:]

    def host(self, share="tarvo"):
        """A workstation connected to `share`."""
        host = Host(self, share)
        self.hosts.append(host)
        return host

    def stop(self):
        for host in self.hosts:
            host.end()
        self.hosts = []
        if self.smbd is not None:
            for sig in (signal.SIGTERM, signal.SIGKILL):
                try:
                    os.killpg(self.smbd.pid, sig)
                except ProcessLookupError:
                    break
                try:
                    self.smbd.wait(5)
                    break
                except subprocess.TimeoutExpired:
                    pass
            # The helpers smbd forked end with it; the group is asked once more.
            try:
                os.killpg(self.smbd.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.smbd = None
            self.smbd_log.close()
        for ns in self.namespaces:
            run("ip", "netns", "delete", ns, check=False)
        self.namespaces = []
        shutil.rmtree(self.root, ignore_errors=True)


class SmbError(Exception):
    pass


class Host:
    """One workstation: smb_host.py in the client's namespace."""

    def __init__(self, bed, share):
        self.process = subprocess.Popen(
            ["ip", "netns", "exec", bed.client_ns, PYTHON, os.path.join(HERE, "smb_host.py"),
             SERVER_ADDRESS, share],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
            start_new_session=True)
        first = self.process.stdout.readline()
        if not first:
            raise RuntimeError("the SMB client did not connect: " + self.process.stderr.read())

    def call(self, *words):
        self.process.stdin.write(json.dumps(list(words)) + "\n")
        self.process.stdin.flush()
        line = self.process.stdout.readline()
        if not line:
            raise RuntimeError("the SMB client ended: " + self.process.stderr.read())
        return json.loads(line)

    def ok(self, *words):
        answer = self.call(*words)
        if "status" in answer:
            raise SmbError("%s: %s" % (" ".join(map(str, words)), answer["status"]))
        return answer["ok"]

    def end(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        for stream in (self.process.stdout, self.process.stderr):
            stream.close()
