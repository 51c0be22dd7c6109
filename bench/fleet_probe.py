"""What the bench reads off a running kavendo-fleet from outside: its state
file, its own processes, the CPU each process had when it ended (the kernel's
taskstats, sent for every task that exits), and the wake-ups and process starts
in an strace of them. Nothing here depends on how the fleet is built inside;
the same probes measure it before and after a change of its design."""
import glob
import os
import re
import socket
import struct
import threading


# ---- the state file ------------------------------------------------------------

class State:
    """The parts of a fleet's state file the bench reads: the fleet line
    (fleet PHASE PID ...) and each run line's stage (run N STAGE ...)."""

    def __init__(self, text):
        self.phase, self.pid, self.stages = None, None, []
        for line in text.split('\n'):
            fields = line.split('\t')
            if fields[0] == 'fleet' and len(fields) >= 3 and fields[2].isdigit():
                self.phase, self.pid = fields[1], int(fields[2])
            elif fields[0] == 'run' and len(fields) >= 3:
                self.stages.append(fields[2])

    def count(self, stage):
        return sum(1 for s in self.stages if s == stage)


def read_state(state_home):
    """The state of the one fleet under $XDG_STATE_HOME `state_home`; None
    before it is written (or once it is removed)."""
    for path in glob.glob(os.path.join(state_home, 'kavendo', '*.state')):
        try:
            with open(path) as f:
                state = State(f.read())
        except OSError:  # renamed over or removed as it was opened
            continue
        if state.phase is not None:
            return state
    return None


def alive(pid):
    """Whether `pid` runs (a zombie has ended)."""
    try:
        with open('/proc/%d/stat' % pid) as f:
            return f.read().rsplit(')', 1)[1].split()[0] != 'Z'
    except (OSError, IndexError):
        return False


# ---- processes -----------------------------------------------------------------

def exe_of(pid):
    try:
        return os.readlink('/proc/%d/exe' % pid)
    except OSError:
        return None


def fleet_processes(fleet_binary, mark):
    """Pids of the processes running `fleet_binary` whose command line or
    environment holds `mark` (the bench's folder for this fleet): the
    scheduling, the overview, any wrapper of a job, never kavendo or tmux."""
    binary = os.path.realpath(fleet_binary)
    found = []
    for name in os.listdir('/proc'):
        if not name.isdigit() or exe_of(int(name)) != binary:
            continue
        try:
            with open('/proc/%s/cmdline' % name, 'rb') as f:
                text = f.read()
            with open('/proc/%s/environ' % name, 'rb') as f:
                text += f.read()
        except OSError:
            continue
        if mark.encode() in text:
            found.append(int(name))
    return sorted(found)


def parent_and_age(pid):
    """(parent pid, seconds since it started); (None, 0) once it is gone."""
    try:
        with open('/proc/%d/stat' % pid) as f:
            fields = f.read().rsplit(')', 1)[1].split()
        with open('/proc/uptime') as f:
            uptime = float(f.read().split()[0])
        return int(fields[1]), uptime - int(fields[19]) / os.sysconf('SC_CLK_TCK')
    except (OSError, IndexError, ValueError):
        return None, 0.0


def scheduling_pid(state, fleet_binary, mark, server_pid):
    """The fleet's scheduling process: as its state file names it, else (not
    yet written there) its one lasting process outside the tmux server's
    windows (a fork on its way to it lives for a moment only)."""
    if state and state.pid:
        return state.pid
    outside = []
    for pid in fleet_processes(fleet_binary, mark):
        up, age = parent_and_age(pid)
        if up != server_pid and age >= 0.1:
            outside.append(pid)
    return outside[0] if len(outside) == 1 else None


def children(pid):
    try:
        with open('/proc/%d/task/%d/children' % (pid, pid)) as f:
            return [int(c) for c in f.read().split()]
    except OSError:
        return []


def kavendo_below(pid, kavendo_binary):
    """The kavendo process at or under a pane's process (a wrapper may be its
    parent), with its command line; (None, []) when there is none."""
    binary = os.path.realpath(kavendo_binary)
    todo = [pid]
    while todo:
        p = todo.pop(0)
        if exe_of(p) == binary:
            try:
                with open('/proc/%d/cmdline' % p, 'rb') as f:
                    return p, f.read().decode(errors='replace').split('\0')
            except OSError:
                return None, []
        todo += children(p)
    return None, []


# ---- CPU of each task that ends (taskstats over generic netlink) ----------------

NETLINK_GENERIC = 16
GENL_ID_CTRL = 0x10
CTRL_CMD_GETFAMILY, CTRL_ATTR_FAMILY_ID, CTRL_ATTR_FAMILY_NAME = 3, 1, 2
TASKSTATS_CMD_GET = 1
TASKSTATS_CMD_ATTR_REGISTER_CPUMASK = 3
TASKSTATS_TYPE_PID, TASKSTATS_TYPE_STATS, TASKSTATS_TYPE_AGGR_PID = 1, 3, 4
NLMSG_ERROR = 2
# Offsets in struct taskstats (linux/taskstats.h), the same since version 1.
TS_COMM, TS_PID, TS_PPID, TS_UTIME, TS_STIME = 80, 128, 132, 152, 160


def _attr(kind, data):
    length = 4 + len(data)
    return struct.pack('HH', length, kind) + data + b'\0' * (-length % 4)


def _attrs(data):
    out, at = {}, 0
    while at + 4 <= len(data):
        length, kind = struct.unpack_from('HH', data, at)
        if length < 4:
            break
        out.setdefault(kind & 0x3fff, []).append(data[at + 4:at + length])
        at += (length + 3) & ~3
    return out


class Exit:
    def __init__(self, pid, ppid, comm, cpu):
        self.pid, self.ppid, self.comm, self.cpu = pid, ppid, comm, cpu


class ExitStats:
    """Every task's CPU (user + sys) as it exits, from the kernel's taskstats
    for all CPUs: exact for processes the bench neither started nor can wait
    for (the fleet's are children of tmux or of init). `why` says why not
    where the kernel gives none (no taskstats, not allowed)."""

    def __init__(self):
        self.exits, self.lost, self.why = [], False, None
        self.lock = threading.Lock()
        self.sock = None
        try:
            self._open()
        except OSError as e:
            self.why = 'taskstats: %s' % (e.strerror or e)
            if self.sock:
                self.sock.close()
            self.sock = None
            return
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _request(self, family, command, attrs):
        payload = struct.pack('BBH', command, 1, 0) + attrs
        self.sock.send(struct.pack('IHHII', 16 + len(payload), family, 1 | 4, 1, 0) + payload)
        while True:  # the answer or the acknowledgement, past other tasks' exits
            data = self.sock.recv(65536)
            kind = struct.unpack_from('H', data, 4)[0]
            if kind == NLMSG_ERROR:
                error = struct.unpack_from('i', data, 16)[0]
                if error:
                    raise OSError(-error, os.strerror(-error))
                return None
            if kind == family or family == GENL_ID_CTRL:
                return data

    def _open(self):
        self.sock = socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, NETLINK_GENERIC)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
        self.sock.bind((0, 0))
        answer = self._request(GENL_ID_CTRL, CTRL_CMD_GETFAMILY,
                               _attr(CTRL_ATTR_FAMILY_NAME, b'TASKSTATS\0'))
        if answer is None:
            raise OSError(0, 'the kernel has no TASKSTATS family')
        self.family = struct.unpack('H', _attrs(answer[20:])[CTRL_ATTR_FAMILY_ID][0][:2])[0]
        cpus = '0-%d' % (os.cpu_count() - 1)
        self._request(self.family, TASKSTATS_CMD_GET,
                      _attr(TASKSTATS_CMD_ATTR_REGISTER_CPUMASK, cpus.encode() + b'\0'))

    def _read(self):
        while True:
            try:
                data = self.sock.recv(1 << 16)
            except OSError as e:
                if e.errno == 105:  # ENOBUFS: the kernel dropped some
                    self.lost = True
                    continue
                return
            if not data:
                return
            at = 0
            while at + 16 <= len(data):
                length, kind = struct.unpack_from('IH', data, at)
                if length < 16:
                    break
                if kind == self.family:
                    self._record(data[at + 20:at + length])
                at += (length + 3) & ~3

    def _record(self, payload):
        for aggregate in _attrs(payload).get(TASKSTATS_TYPE_AGGR_PID, []):
            stats = _attrs(aggregate).get(TASKSTATS_TYPE_STATS, [b''])[0]
            if len(stats) < TS_STIME + 8:
                continue
            comm = stats[TS_COMM:TS_COMM + 32].split(b'\0')[0].decode(errors='replace')
            pid, ppid = struct.unpack_from('II', stats, TS_PID)
            utime, stime = struct.unpack_from('QQ', stats, TS_UTIME)
            with self.lock:
                self.exits.append(Exit(pid, ppid, comm, (utime + stime) / 1e6))

    def ended(self, pid):
        with self.lock:
            return any(e.pid == pid for e in self.exits)

    def tree(self, roots, server_pid, fleet_comm='kavendo-fleet', left_out=('kavendo',)):
        """CPU seconds of (the fleet's processes, the other programs they ran):
        the roots, the tmux server's children that run the fleet's program (its
        overview, a wrapper of a job), and every process any of them started
        that ended while its parent lived; kavendo and the tmux server left
        out. Only tasks that have ended count."""
        with self.lock:
            exits = list(self.exits)
        fleet = set(roots)
        grew = True
        while grew:
            grew = False
            for e in exits:
                if e.pid in fleet or e.pid == server_pid or e.comm in left_out:
                    continue
                if e.ppid in fleet or e.ppid == server_pid and e.comm == fleet_comm:
                    fleet.add(e.pid)
                    grew = True
        own = sum(e.cpu for e in exits if e.pid in fleet and e.comm == fleet_comm)
        others = sum(e.cpu for e in exits if e.pid in fleet and e.comm != fleet_comm)
        return own, others

    def close(self):
        if self.sock:
            self.sock.close()


# ---- wake-ups and process starts under strace ----------------------------------

# Calls a process waits in; each return after a wait of its own is a wake-up.
WAITS = ('poll', 'ppoll', 'epoll_wait', 'epoll_pwait', 'epoll_pwait2', 'select', 'pselect6',
         'nanosleep', 'clock_nanosleep', 'pause', 'rt_sigsuspend', 'rt_sigtimedwait',
         'restart_syscall', 'read', 'readv', 'recvfrom', 'recvmsg', 'accept', 'accept4',
         'wait4', 'waitid', 'futex')
STARTS = ('execve', 'execveat', 'fork', 'vfork', 'clone', 'clone3')
# A call that returned sooner found its event already there: the process was
# awake anyway (a read after poll said the descriptor is ready).
BLOCKED = 0.001

LINE = re.compile(r'^(\d+)\s+(\d+\.\d+)\s+(.*?)(?:\s+<(\d+\.\d+)>)?$')
CALL = re.compile(r'^(?:<\.\.\. (\w+) resumed>|(\w+)\()')


def strace_argv(strace, pids, out):
    """strace -f attached to `pids`: the waits and process starts, each line
    with its time (-ttt) and the time spent in the call (-T)."""
    names = ','.join('?' + n for n in WAITS + STARTS)
    argv = [strace, '-f', '-ttt', '-T', '-qq', '-o', out, '-e', 'trace=' + names,
            '-e', 'signal=none']
    for pid in pids:
        argv += ['-p', str(pid)]
    return argv


def wakeups(path, since, until):
    """(wake-ups, waits that returned at once, process starts) in the trace
    `path` between the wall-clock times `since` and `until`."""
    woke = at_once = starts = 0
    with open(path) as f:
        for line in f:
            m = LINE.match(line.rstrip('\n'))
            if not m:
                continue
            stamp, rest, spent = float(m.group(2)), m.group(3), m.group(4)
            call = CALL.match(rest)
            if not call:
                continue  # a signal, an exit
            resumed, name = call.group(1), call.group(1) or call.group(2)
            if name in STARTS and not resumed:
                if since <= stamp <= until and 'CLONE_THREAD' not in rest:
                    starts += 1
                continue
            if name not in WAITS or rest.endswith('<unfinished ...>') or spent is None:
                continue
            # A whole line is stamped at the call, a resumed one at its return.
            returned = stamp if resumed else stamp + float(spent)
            if since <= returned <= until:
                if float(spent) >= BLOCKED:
                    woke += 1
                else:
                    at_once += 1
    return woke, at_once, starts
