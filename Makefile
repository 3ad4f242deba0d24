# Thin wrapper over CMake: make (build), make test, make demo, make bench, make install.
# make, make demo and make install need only a C++ compiler and CMake; make test first installs
# the Debian packages the tests need (tests/packages.txt) and then builds the tests too.
BUILD ?= build
# Keep the nested make of the build quiet about directories.
export MAKEFLAGS := --no-print-directory
SANITIZE ?=
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

ifeq ($(SANITIZE),1)
  BUILD := build-sanitize
  CMAKE_FLAGS := -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVA_SANITIZE=ON
else ifeq ($(SANITIZE),thread)
  BUILD := build-tsan
  CMAKE_FLAGS := -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVA_TSAN=ON
else
  CMAKE_FLAGS := -DCMAKE_BUILD_TYPE=Release
endif

SECONDS ?= 60
FUZZ_BUILD := build-fuzz

.PHONY: all configure build test demo bench bench-syscalls bench-fido bench-serve install deb clean fuzz fuzz-run

all: build

# A new build folder is configured without the tests, which need GoogleTest; make test turns
# them on and they stay on in that folder.
TESTS_FLAG = $(if $(wildcard $(BUILD)/CMakeCache.txt),,-DKOVA_TESTS=OFF)

configure:
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) $(TESTS_FLAG) -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test:
	@bash tests/install_packages.sh
	@$(MAKE) build TESTS_FLAG=-DKOVA_TESTS=ON
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Only the programs: the demo needs no test framework.
demo: configure
	@cmake --build $(BUILD) -j $(JOBS) --target kova-programs
	@BIN=$(abspath $(BUILD))/bin sh examples/demo.sh

bench: build
	@cmake --build $(BUILD) -j $(JOBS) --target bench-tools
	@BUILD=$(abspath $(BUILD)) sh bench/run.sh

# System calls per input file of a report run, counted with strace.
bench-syscalls: build
	@cmake --build $(BUILD) -j $(JOBS) --target bench-tools
	@BUILD=$(abspath $(BUILD)) sh bench/syscalls.sh

# The Fido toolkit at scale: export 1,000 and 10,000 host messages, pack 10,000 against crashmail.
bench-fido: build
	@cmake --build $(BUILD) -j $(JOBS) --target bench-fido-tools
	@BUILD=$(abspath $(BUILD)) sh bench/fido.sh

# Round trips through kova-line serve over SSH and telnet on 127.0.0.1.
bench-serve: build
	@cmake --build $(BUILD) -j $(JOBS) --target serve-round-trip
	@BUILD=$(abspath $(BUILD)) sh bench/serve.sh

install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package, from a Release build of its own with prefix /usr: build-deb/kova_*.deb.
deb:
	@bash packaging/make_deb.sh build-deb

fuzz:
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVA_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz-all

fuzz-run: fuzz
	@SECONDS_EACH=$(SECONDS) BIN=$(abspath $(FUZZ_BUILD))/bin sh fuzz/run.sh

clean:
	@rm -rf build build-sanitize build-tsan build-fuzz build-deb
