#!/bin/sh
# Installs the Debian packages the build and the tests need, adding the
# i386 architecture first. Does nothing when everything is present.
set -e
need=""
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "ok installed"; }
pkgs="cmake ninja-build g++ gcc-multilib g++-multilib qemu-system-x86 cpio \
 busybox-static:i386 zlib1g-dev:i386 libssl-dev:i386 googletest libbenchmark-dev:i386 ccache python3 gzip binutils"
for p in $pkgs; do have_pkg "$p" || need="$need $p"; done
[ -z "$need" ] && exit 0
if [ "$(id -u)" != 0 ]; then
	echo "missing packages:$need (run as root to install them)" >&2
	exit 1
fi
dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $need >/dev/null
