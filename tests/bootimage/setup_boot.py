#!/usr/bin/env python3
"""Boots the real-mode set-up alone under QEMU with a stand-in 32-bit part.

Builds an image from setup.bin and the stand-in (filling setup_sects and
syssize as the image builder would), boots it with -kernel and a command
line that turns on the set-up's serial console, and checks the serial
output: the set-up's own line, then the stand-in's verdict on the state it
was entered with.
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile


def build_image(setup, standin):
    if len(setup) % 512 or len(setup) < 5 * 512:
        sys.exit(f"setup.bin has {len(setup)} bytes, not whole sectors")
    img = bytearray(setup)
    img[0x1f1] = len(setup) // 512 - 1
    struct.pack_into("<I", img, 0x1f4, (len(standin) + 15) // 16)
    return bytes(img) + standin


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--setup", required=True)
    ap.add_argument("--standin", required=True)
    ap.add_argument("--timeout", type=int, default=60)
    args = ap.parse_args()

    with open(args.setup, "rb") as f:
        setup = f.read()
    with open(args.standin, "rb") as f:
        standin = f.read()

    with tempfile.TemporaryDirectory() as tmp:
        image = os.path.join(tmp, "bootimage")
        with open(image, "wb") as f:
            f.write(build_image(setup, standin))
        cmd = ["qemu-system-i386", "-accel", "tcg", "-m", "128", "-display", "none",
               "-no-reboot", "-serial", "stdio", "-monitor", "none",
               "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04",
               "-kernel", image, "-append", "debug earlyprintk=serial,ttyS0,115200"]
        try:
            p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               timeout=args.timeout)
        except subprocess.TimeoutExpired as e:
            print((e.stdout or b"").decode(errors="replace"))
            sys.exit("timed out")
    out = p.stdout.decode(errors="replace")
    print(out)
    want = ["early console in setup code", "setup: 32-bit entry cs=0010 ds=0018", "setup: ok"]
    missing = [w for w in want if w not in out]
    # isa-debug-exit: status (value << 1) | 1; the stand-in writes 0 on success.
    if missing or p.returncode != 1:
        sys.exit(f"FAIL: exit status {p.returncode}, missing {missing}")
    print("PASS")


if __name__ == "__main__":
    main()
