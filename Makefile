# The two commands of the README:
#   make run   build both images and boot Vorix in QEMU on the serial console
#   make test  build everything and run every test
# Both install what they need first (Debian packages, i386 architecture).

BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build run test clean

all: build

deps:
	@scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@python3 tests/boot/runner.py --interactive --image $(BUILD)/bootimage \
		--initrd $(BUILD)/initramfs.cpio --append "$(or $(APPEND),console=ttyS0 earlyprintk=serial)"

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)
