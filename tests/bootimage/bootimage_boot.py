#!/usr/bin/env python3
"""Boots the built bootimage under QEMU and checks the decompressor's road.

Two runs: the image as built (the loader's 0x100000 with kernel_alignment
0x200000 gives the default output 0x1000000: nothing to relocate), and a copy
whose kernel_alignment asks for 32 MiB, so that boot_entry32 picks output
0x2000000 and the kernel must be relocated. Each run must print the six size
lines and reach "Booting the kernel"; with the stand-in kernel it must also
reach the kernel's own line.
"""
import argparse
import os
import re
import subprocess
import sys
import select
import tempfile
import time


def boot(image, append, timeout, last):
    """Runs QEMU until `last` appears on the console (then a moment more),
    the guest leaves, or the timeout passes."""
    cmd = ["qemu-system-i386", "-accel", "tcg", "-m", "128M", "-kernel", image,
           "-append", append, "-no-reboot", "-display", "none", "-serial", "stdio",
           "-monitor", "none", "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04"]
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            stdin=subprocess.DEVNULL)
    out = b""
    deadline = time.monotonic() + timeout
    seen = None
    while True:
        now = time.monotonic()
        if now >= deadline or (seen is not None and now >= seen + 1):
            break
        ready, _, _ = select.select([proc.stdout], [], [], 0.2)
        if ready:
            chunk = os.read(proc.stdout.fileno(), 4096)
            if not chunk:
                break
            out += chunk
            if seen is None and last.encode() in out:
                seen = time.monotonic()
    proc.kill()
    proc.wait()
    return out.decode(errors="replace").replace("\r\n", "\n")


def check(log, output, relocate, standin):
    errors = []
    expect = ["early console in extract_kernel"]
    expect += ["input_data: 0x", "input_len: 0x", f"output: 0x{output:08x}\n", "output_len: 0x",
               "kernel_total_size: 0x", "needed_size: 0x", "KASLR disabled: 'nokaslr' on cmdline.",
               "Decompressing Vorix... Parsing ELF... " +
               ("Performing relocations... " if relocate else "No relocation needed... ") + "done.",
               "Booting the kernel (entry_offset: 0x"]
    if standin:
        expect.append("vorix stand-in kernel reached")
    pos = 0
    for e in expect:
        i = log.find(e, pos)
        if i < 0:
            errors.append(f"missing (in order): {e!r}")
        else:
            pos = i + len(e)
    if re.search(r"System halted|outside of kernel", log):
        errors.append("the decompressor stopped")
    return errors


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--image", required=True)
    ap.add_argument("--standin", action="store_true")
    ap.add_argument("--timeout", type=int, default=60)
    a = ap.parse_args()

    data = bytearray(open(a.image, "rb").read())
    failed = False
    with tempfile.TemporaryDirectory() as tmp:
        high = os.path.join(tmp, "bootimage-32m")
        patched = bytearray(data)
        patched[0x230:0x234] = (0x2000000).to_bytes(4, "little")
        open(high, "wb").write(patched)
        for image, output, relocate in ((a.image, 0x1000000, False), (high, 0x2000000, True)):
            last = "vorix stand-in kernel reached" if a.standin else "Booting the kernel"
            log = boot(image, "console=ttyS0 earlyprintk=serial nokaslr", a.timeout, last)
            errors = check(log, output, relocate, a.standin)
            print(f"--- output 0x{output:08x}:\n{log}")
            for e in errors:
                print("FAIL:", e)
            failed |= bool(errors)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
