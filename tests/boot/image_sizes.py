#!/usr/bin/env python3
"""Boot to the end of start-up and check the release of start-up memory and
the sealing of the image, with the sizes the kernel must report computed
here from the image's own symbols (start-up sections, text and read-only
data, in whole pages).

usage: image_sizes.py VMVORIX RUNNER IMAGE INITRD
"""
import subprocess, sys

def symbols(path):
    out = subprocess.run(["nm", path], capture_output=True, text=True, check=True).stdout
    syms = {}
    for line in out.splitlines():
        f = line.split()
        if len(f) == 3:
            syms[f[2]] = int(f[0], 16)
    return syms

def main():
    vmvorix, runner, image, initrd = sys.argv[1:5]
    s = symbols(vmvorix)
    page = 4096
    up = lambda a: (a + page - 1) & ~(page - 1)
    down = lambda a: a & ~(page - 1)
    init_k = (down(s["__init_end"]) - up(s["__init_begin"])) // 1024
    sealed_k = (up(s["__end_rodata"]) - down(s["_text"])) // 1024
    if init_k <= 0 or sealed_k <= 0:
        sys.exit("image_sizes: implausible sections (init %dK, sealed %dK)" % (init_k, sealed_k))
    cmd = [sys.executable, runner, "--image", image, "--initrd", initrd,
           "--append", "console=ttyS0 earlyprintk=serial", "--timeout", "60",
           "--expect", "Memory: ",
           "--expect", "Freeing unused kernel image (initmem) memory: %dK" % init_k,
           "--expect", "Write protecting kernel text and read-only data: %dk" % sealed_k,
           "--reject", "Oops", "--reject", "BUG", "--reject", "WARNING:"]
    sys.exit(subprocess.call(cmd))

if __name__ == "__main__":
    main()
