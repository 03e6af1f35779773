#!/usr/bin/env python3
"""Boots the real-mode set-up alone under QEMU with a stand-in 32-bit part.

First checks the header values that setup.bin carries itself. Then builds an
image from setup.bin and the stand-in (filling setup_sects and syssize as the
image builder would) and boots it with -kernel under several command lines
and processors, checking the serial output: the set-up's own console, and
the stand-in's verdict on the state it was entered with, or the set-up's
refusal of a processor that lacks what the kernel needs.
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile
import time

SIGNATURE = struct.pack("<I", 0x5A5AAA55)


def check_header(setup, release):
    def u(off, size):
        return int.from_bytes(setup[off:off + size], "little")

    errors = []

    def want(name, got, expected):
        if got != expected:
            errors.append(f"{name}: {got!r}, expected {expected!r}")

    if len(setup) % 512 or len(setup) < 5 * 512:
        errors.append(f"setup.bin has {len(setup)} bytes, not whole sectors")
    want("sentinel", setup[0x1ef], 0xff)
    want("root_flags", u(0x1f2, 2), 1)
    want("vid_mode", u(0x1fa, 2), 0xffff)
    want("boot_flag", u(0x1fe, 2), 0xaa55)
    want("jump", setup[0x200], 0xeb)
    want("jump target", 0x202 + setup[0x201], 0x26c)
    want("header", setup[0x202:0x206], b"HdrS")
    want("version", u(0x206, 2), 0x020f)
    want("start_sys_seg", u(0x20c, 2), 0x1000)
    want("loadflags", setup[0x211], 1)
    want("setup_move_size", u(0x212, 2), 0x8000)
    want("code32_start", u(0x214, 4), 0x100000)
    want("initrd_addr_max", u(0x22c, 4), 0x7fffffff)
    want("kernel_alignment", u(0x230, 4), 0x200000)
    want("relocatable_kernel", setup[0x234], 1)
    want("min_alignment", setup[0x235], 13)
    want("cmdline_size", u(0x238, 4), 0x7ff)
    want("pref_address", u(0x258, 8), 0x1000000)
    ver = 0x200 + u(0x20e, 2)
    want("release string", setup[ver:setup.index(b"\0", ver)].decode(errors="replace"), release)
    # The signature ends the set-up: only the sector padding follows it.
    end = setup.rstrip(b"\0")
    if not end.endswith(SIGNATURE) and not (end + b"\0").endswith(SIGNATURE):
        errors.append("the set-up does not end with its signature")
    # The heap the header announces starts where the image's data ends.
    sig_end = setup.rindex(SIGNATURE) + 4
    if not sig_end <= u(0x224, 2) - 0x200 < 0x8000:
        errors.append(f"heap_end_ptr 0x{u(0x224, 2):x} does not lie after the data")
    return errors


def build_image(setup, standin):
    img = bytearray(setup)
    img[0x1f1] = len(setup) // 512 - 1
    struct.pack_into("<I", img, 0x1f4, (len(standin) + 15) // 16)
    return bytes(img) + standin


def boot(image, append, cpu, timeout, stop_at=None):
    """Runs QEMU; returns (exit status or None when stopped, serial output)."""
    cmd = ["qemu-system-i386", "-accel", "tcg", "-m", "128", "-display", "none",
           "-no-reboot", "-serial", "stdio", "-monitor", "none",
           "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04",
           "-kernel", image, "-append", append]
    if cpu:
        cmd += ["-cpu", cpu]
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    os.set_blocking(p.stdout.fileno(), False)
    out = b""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        chunk = p.stdout.read() or b""
        out += chunk
        if p.poll() is not None:
            out += p.stdout.read() or b""
            return p.returncode, out.decode(errors="replace")
        if stop_at and stop_at.encode() in out:
            time.sleep(0.2)  # let the rest of the line arrive
            out += p.stdout.read() or b""
            break
        time.sleep(0.05)
    p.kill()
    p.wait()
    return None, out.decode(errors="replace")


CPU_FAILS = "Unable to boot - please use a kernel appropriate for your CPU.\r\n"
CASES = [
    # (name, command line, -cpu, lines that must appear, lines that must not, exit)
    ("earlyprintk and debug", "debug earlyprintk=serial,ttyS0,115200", None,
     ["early console in setup code\r\n", "setup: 32-bit entry cs=0010 ds=0018", "setup: ok"],
     [], 1),
    ("console=uart8250 with the rate read back", "console=uart8250,io,0x3f8 debug", None,
     ["early console in setup code\r\n", "setup: ok"], [], 1),
    ("no debug: no early console line", "earlyprintk=serial", None,
     ["setup: ok"], ["early console in setup code"], 1),
    ("a Pentium lacks cmov", "earlyprintk=serial", "pentium",
     ["This kernel requires an i686 CPU, but only detected an i586 CPU.\r\n"
      "This kernel requires the following features not present on the CPU:\r\n"
      "cmov \r\n" + CPU_FAILS], ["setup: "], None),
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--setup", required=True)
    ap.add_argument("--standin", required=True)
    ap.add_argument("--release", required=True)
    ap.add_argument("--timeout", type=int, default=60)
    args = ap.parse_args()

    with open(args.setup, "rb") as f:
        setup = f.read()
    with open(args.standin, "rb") as f:
        standin = f.read()

    failures = [f"header: {e}" for e in check_header(setup, args.release)]
    with tempfile.TemporaryDirectory() as tmp:
        image = os.path.join(tmp, "bootimage")
        with open(image, "wb") as f:
            f.write(build_image(setup, standin))
        for name, append, cpu, present, absent, status in CASES:
            stop = CPU_FAILS if status is None else None
            rc, out = boot(image, append, cpu, args.timeout, stop)
            print(f"--- {name}: {append!r} cpu={cpu or 'default'} exit={rc}\n{out}")
            # isa-debug-exit gives (value << 1) | 1; the stand-in writes 0 when
            # all is well. A refused processor halts: QEMU is stopped.
            if rc != status:
                failures.append(f"{name}: exit status {rc}, expected {status}")
            failures += [f"{name}: missing {s!r}" for s in present if s not in out]
            failures += [f"{name}: unexpected {s!r}" for s in absent if s in out]
    if failures:
        sys.exit("FAIL\n" + "\n".join(failures))
    print("PASS")


if __name__ == "__main__":
    main()
