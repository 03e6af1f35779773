#!/usr/bin/env python3
"""Boot Vorix under qemu-system-i386 (TCG) and check its serial console.

A case file holds one directive a line:
    append: <kernel command line>
    initrd: yes|no            (default yes: the build's initramfs)
    memory: <size>            (default 128M)
    cpu: <qemu cpu model>
    rtc: <qemu -rtc option>   (e.g. base=2020-06-15T12:00:00)
    machine: <qemu machine type>
    timeout: <seconds>        (default 60)
    expect: <text>            (each must appear, in this order, in the log)
    reject: <text>            (must not appear at all)
    once: <text>              (must appear on exactly one line)
    exit: <code>              (the guest must leave through isa-debug-exit
                               with this status, or 'any' for any end)
    ktest: yes                (in-kernel suites: the closing 'N passed,
                               N failed' line must show no failure)
Lines starting with '#' are comments. Without a case file the same
settings come from the command line; --interactive hands the console to
the user.
"""
import argparse, os, re, select, signal, subprocess, sys, time

def parse_case(path):
    case = {"expect": [], "reject": [], "once": []}
    with open(path) as f:
        for raw in f:
            line = raw.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            key, _, val = line.partition(":")
            key, val = key.strip(), val.strip()
            if key in ("expect", "reject", "once"):
                case[key].append(val)
            else:
                case[key] = val
    return case

def qemu_command(a, interactive):
    cmd = ["qemu-system-i386", "-accel", "tcg", "-m", a.memory, "-kernel", a.image,
           "-no-reboot", "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04"]
    if a.machine:
        cmd += ["-machine", a.machine]
    if a.cpu:
        cmd += ["-cpu", a.cpu]
    if a.smp:
        cmd += ["-smp", str(a.smp)]
    if a.initrd:
        cmd += ["-initrd", a.initrd]
    if a.append is not None:
        cmd += ["-append", a.append]
    if a.rtc:
        cmd += ["-rtc", a.rtc]
    if interactive:
        cmd += ["-nographic"]
    else:
        cmd += ["-display", "none", "-serial", "stdio", "-monitor", "none"]
    return cmd + a.qemu_arg

def run(a):
    cmd = qemu_command(a, False)
    start = time.monotonic()
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            stdin=subprocess.DEVNULL)
    log, buf = [], b""
    pending = list(a.expect)
    marks = {}
    deadline = start + a.timeout
    def finish_line(text):
        log.append(text)
        print(text, flush=True)
        now = time.monotonic() - start
        while pending and pending[0] in text:
            marks[pending.pop(0)] = now
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            break
        r, _, _ = select.select([proc.stdout], [], [], min(left, 0.5))
        if r:
            chunk = os.read(proc.stdout.fileno(), 65536)
            if not chunk:
                break
            buf += chunk
            while b"\n" in buf:
                line, buf = buf.split(b"\n", 1)
                finish_line(line.decode("latin-1").rstrip("\r"))
        if not pending and a.exit is None and not a.ktest:
            break
        if proc.poll() is not None and not r:
            break
    if buf:
        finish_line(buf.decode("latin-1").rstrip("\r"))
    timed_out = time.monotonic() >= deadline
    if proc.poll() is None:
        proc.kill()
    status = proc.wait()
    elapsed = time.monotonic() - start
    errors = []
    if pending:
        errors.append("missing expected output: %r" % pending[0])
    for r in a.reject:
        if any(r in l for l in log):
            errors.append("rejected output present: %r" % r)
    for o in a.once:
        n = sum(1 for l in log if o in l)
        if n != 1:
            errors.append("%r appears %d times, wanted once" % (o, n))
    if a.exit is not None:
        if timed_out:
            errors.append("guest did not end within %ss" % a.timeout)
        elif a.exit != "any":
            # isa-debug-exit turns status s into the exit code (s << 1) | 1.
            want = (int(a.exit, 0) << 1) | 1
            if status != want:
                errors.append("guest exit status %d, wanted %d" % (status, want))
    if a.ktest:
        totals = [l for l in log if re.search(r"ktest: \d+ passed, \d+ failed", l)]
        if not totals:
            errors.append("no in-kernel test summary")
        else:
            m = re.search(r"(\d+) passed, (\d+) failed", totals[-1])
            if int(m.group(2)) != 0 or int(m.group(1)) == 0:
                errors.append("in-kernel tests: " + totals[-1])
    for text, t in marks.items():
        print("runner: %.2fs %s" % (t, text))
    print("runner: %.2fs total" % elapsed)
    for e in errors:
        print("runner: FAIL " + e)
    return 1 if errors else 0

def main():
    p = argparse.ArgumentParser()
    p.add_argument("--case")
    p.add_argument("--image", required=True)
    p.add_argument("--initrd")
    p.add_argument("--append")
    p.add_argument("--memory", default="128M")
    p.add_argument("--cpu")
    p.add_argument("--machine")
    p.add_argument("--smp", type=int)
    p.add_argument("--timeout", type=float, default=60)
    p.add_argument("--expect", action="append", default=[])
    p.add_argument("--reject", action="append", default=[])
    p.add_argument("--once", action="append", default=[])
    p.add_argument("--exit")
    p.add_argument("--ktest", action="store_true")
    p.add_argument("--interactive", action="store_true")
    p.add_argument("--qemu-arg", action="append", default=[])
    p.add_argument("--rtc")
    a = p.parse_args()
    if a.case:
        c = parse_case(a.case)
        a.expect += c["expect"]
        a.reject += c["reject"]
        a.once += c["once"]
        if "append" in c: a.append = c["append"]
        if c.get("initrd", "yes") == "no": a.initrd = None
        if "memory" in c: a.memory = c["memory"]
        if "cpu" in c: a.cpu = c["cpu"]
        if "machine" in c: a.machine = c["machine"]
        if "smp" in c: a.smp = int(c["smp"])
        if "rtc" in c: a.rtc = c["rtc"]
        if "timeout" in c: a.timeout = float(c["timeout"])
        if "exit" in c: a.exit = c["exit"]
        if c.get("ktest") == "yes": a.ktest = True
    if a.interactive:
        os.execvp("qemu-system-i386", qemu_command(a, True))
    sys.exit(run(a))

if __name__ == "__main__":
    main()
