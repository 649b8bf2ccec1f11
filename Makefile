# make            build build/quibbet
# make run        build and play the door locally at this terminal
# make test       build and run every test, normal and with ASan+UBSan
# make install    install the door (stripped; STRIP= keeps its debug
#                 information), the samples (QUESTION.DAT, DOOR.SYS, a
#                 logrotate file), the guide and the manual page under
#                 $(DESTDIR)$(PREFIX); make uninstall
# Each installs the Debian packages it needs first (quietly when all are
# there): make and make run only what building and running take, make test
# the test tools as well.

BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
# Most host tests wait on a real door process, so they run well side by
# side even on a small machine.
TEST_JOBS  ?= $(shell n=$$(nproc); [ $$n -lt 8 ] && n=8; echo $$n)
PACKAGES   := cmake ninja-build g++ pkg-config libncurses-dev libtelnet-dev
# GoogleTest; Python and pyte for the e2e tests; the telnet and RLogin
# clients, systemd-socket-activate, strace, faketime and man that host tests run.
TEST_PACKAGES := libgtest-dev python3 python3-pyte socat inetutils-telnet strace \
                 faketime man-db groff-base rsh-redone-client systemd
BENCH_PACKAGES := python3 strace systemd
LINT_PACKAGES := clang-tidy
FUZZ_PACKAGES := clang libclang-rt-14-dev

PREFIX  ?= /usr/local
DESTDIR ?=
BINDIR  ?= $(PREFIX)/bin
DATADIR ?= $(PREFIX)/share/quibbet
DOCDIR  ?= $(PREFIX)/share/doc/quibbet
MANDIR  ?= $(PREFIX)/share/man
# The door server's socket and service units (not enabled by install).
UNITDIR ?= $(PREFIX)/lib/systemd/system
UNITS   := quibbet-rlogin.socket quibbet-rlogin@.service quibbet-telnet.socket quibbet-telnet@.service
DOCS    := README.md LICENSE docs/SYSOPS.md docs/BAD_INPUTS.md docs/PERFORMANCE.md
# The samples that go beside QUESTION.DAT: a DOOR.SYS for a first call by
# hand, and a logrotate file for the door's log.
SAMPLES := QUESTION.DAT examples/DOOR.SYS examples/quibbet.logrotate
# install -s: the door without its debug information; STRIP= keeps it.
STRIP   ?= -s

.PHONY: all deps test-deps build run test test-configure test-normal test-asan install uninstall \
        bench lint fuzz fuzz-build test-cross deb check-bare-debian check-deb check-systemd clean

all: build

# Installs only what is missing; apt-get update runs only then. A package
# whose triggers are still to run (another apt-get at work) is there.
define install
	@missing=""; for p in $(1); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -qE "install ok (installed|triggers-)" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  SUDO=""; [ "$$(id -u)" -ne 0 ] && SUDO=sudo; \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $$missing >/dev/null; \
	fi
endef

deps:
	$(call install,$(PACKAGES))

test-deps:
	$(call install,$(PACKAGES) $(TEST_PACKAGES))

# The door alone, warnings shown but not fatal. A folder that make test
# configured keeps its tests (and -Werror while nothing warns).
$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUIBBET_TESTS=OFF >/dev/null

# A folder that make test configured has -Werror: should a newer compiler
# warn there, make still gives the sysop a door, built again without it.
build: deps $(BUILD)/build.ninja
	@cmake --build $(BUILD) -j $(JOBS) || { \
	  grep -q '^QUIBBET_WERROR:BOOL=ON' $(BUILD)/CMakeCache.txt || exit 1; \
	  echo "make: building again without -Werror"; \
	  cmake -S . -B $(BUILD) -DQUIBBET_WERROR=OFF >/dev/null && cmake --build $(BUILD) -j $(JOBS); }

run: build
	cd $(CURDIR) && $(BUILD)/quibbet /L

# make test's two builds, with the tests and with warnings as errors.
test-configure: test-deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUIBBET_TESTS=ON -DQUIBBET_WERROR=ON >/dev/null
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUIBBET_SANITIZE=ON -DQUIBBET_TESTS=ON \
	  -DQUIBBET_WERROR=ON >/dev/null

test: test-normal test-asan

test-normal: test-configure
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(TEST_JOBS)

test-asan: test-configure
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(TEST_JOBS)

# The door reads QUESTION.DAT from its working directory: the sample goes
# to $(DATADIR), for the sysop to copy into the door's folder or to name
# in QUIBBET_QUESTIONS.
# The manual page names the installed files by the paths they get here.
install: build
	install -d $(DESTDIR)$(BINDIR) $(DESTDIR)$(DATADIR) $(DESTDIR)$(DOCDIR) $(DESTDIR)$(MANDIR)/man6
	install -m 755 $(STRIP) $(BUILD)/quibbet $(DESTDIR)$(BINDIR)/quibbet
	install -m 644 $(SAMPLES) $(DESTDIR)$(DATADIR)/
	install -m 644 $(DOCS) $(DESTDIR)$(DOCDIR)/
	sed -e 's|/usr/local/bin/quibbet|$(BINDIR)/quibbet|g' -e 's|/usr/local/share/quibbet|$(DATADIR)|g' \
	  -e 's|/usr/local/share/doc/quibbet|$(DOCDIR)|g' -e 's|/usr/local/lib/systemd/system|$(UNITDIR)|g' \
	  docs/quibbet.6 >$(DESTDIR)$(MANDIR)/man6/quibbet.6
	chmod 644 $(DESTDIR)$(MANDIR)/man6/quibbet.6
	install -d $(DESTDIR)$(UNITDIR)
	install -m 644 systemd/quibbet-rlogin.socket systemd/quibbet-telnet.socket $(DESTDIR)$(UNITDIR)/
	for u in rlogin telnet; do \
	  sed -e 's|@BINDIR@|$(BINDIR)|g' -e 's|@DATADIR@|$(DATADIR)|g' systemd/quibbet-$$u@.service.in \
	    >$(DESTDIR)$(UNITDIR)/quibbet-$$u@.service && chmod 644 $(DESTDIR)$(UNITDIR)/quibbet-$$u@.service; \
	done

# Takes away what install put there, and the door's own folders once empty.
uninstall:
	rm -f $(DESTDIR)$(BINDIR)/quibbet $(addprefix $(DESTDIR)$(DATADIR)/,$(notdir $(SAMPLES))) \
	  $(addprefix $(DESTDIR)$(DOCDIR)/,$(notdir $(DOCS))) $(DESTDIR)$(MANDIR)/man6/quibbet.6 \
	  $(addprefix $(DESTDIR)$(UNITDIR)/,$(UNITS))
	-rmdir $(DESTDIR)$(DATADIR) $(DESTDIR)$(DOCDIR) 2>/dev/null

# clang-tidy over the program's sources (tests and fuzzers excluded), with
# the check list in .clang-tidy.
LINT_SOURCES = $(filter-out %_test.cpp,$(wildcard platform/*.cpp platform/host/*.cpp platform/host/links/*.cpp \
                 platform/sim/*.cpp driver/*.cpp doorlib/*.cpp door/*.cpp))

# The door's cost and speed on each transport (idle CPU and wakeups, hang-up
# to exit, key latency, writes per screen, RSS, first byte), then 250 and 1000 idle
# nodes at once, then what a sysop's terminal (QUIBBET_LOCAL) costs the
# caller, then the door server with 1000 callers at once.
# BENCH_IDLE_SECONDS shortens the idle windows.
BENCH_IDLE_SECONDS ?= 60
# The benchmarks start the door with the tests' launcher.
bench: export PYTHONPATH := $(CURDIR)/tests/e2e
bench: build
	$(call install,$(BENCH_PACKAGES))
	/usr/bin/python3 bench/link_bench.py --binary $(BUILD)/quibbet --idle-seconds $(BENCH_IDLE_SECONDS)
	/usr/bin/python3 bench/many_nodes.py --binary $(BUILD)/quibbet --seconds $(BENCH_IDLE_SECONDS)
	/usr/bin/python3 bench/many_nodes.py --binary $(BUILD)/quibbet --seconds $(BENCH_IDLE_SECONDS) --nodes 1000
	/usr/bin/python3 bench/sysop_bench.py --binary $(BUILD)/quibbet --idle-seconds $(BENCH_IDLE_SECONDS)
	/usr/bin/python3 bench/door_server.py --binary $(BUILD)/quibbet --seconds $(BENCH_IDLE_SECONDS)

lint: build
	$(call install,$(LINT_PACKAGES))
	@run-clang-tidy -quiet -p $(BUILD) -j $(JOBS) $(LINT_SOURCES) >$(BUILD)/lint.log 2>&1; rc=$$?; \
	  grep -E "(warning|error):" $(BUILD)/lint.log | sort -u; \
	  if [ $$rc -eq 0 ]; then echo "lint: clean"; fi; exit $$rc

# libFuzzer targets, each run for FUZZ_SECONDS on its corpus in fuzz/corpus.
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZERS      := $(basename $(notdir $(wildcard fuzz/*_fuzz.cpp)))

fuzz-build: deps
	$(call install,$(FUZZ_PACKAGES))
	CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUIBBET_FUZZ=ON \
	  -DQUIBBET_TESTS=OFF -DQUIBBET_WERROR=ON >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers

fuzz: fuzz-build
	@mkdir -p fuzz-out
	@for f in $(FUZZERS); do \
	  mkdir -p fuzz/corpus/$$f fuzz-out/$$f; \
	  echo "== $$f ($(FUZZ_SECONDS) s)"; \
	  $(FUZZ_BUILD)/$$f -max_total_time=$(FUZZ_SECONDS) -max_len=1024 -timeout=20 \
	    -artifact_prefix=fuzz-out/$$f/ fuzz-out/$$f fuzz/corpus/$$f 2>&1 | grep -E "^(Done|==|SUMMARY)|invariant" || exit 1; \
	done

# The Debian package, built by Debian's own tools from a copy of the tree
# in $(DEB_BUILD) (dpkg-buildpackage writes beside the tree it builds),
# its build dependencies installed from debian/control first; lintian must
# find nothing to warn about.
DEB_BUILD   ?= build-deb
DEB_VERSION := $(shell sed -n '1s/.*(\(.*\)).*/\1/p' debian/changelog)
DEB_FILE     = $(DEB_BUILD)/quibbet_$(DEB_VERSION)_$(shell dpkg --print-architecture).deb

deb:
	$(call install,dpkg-dev lintian)
	@dpkg-checkbuilddeps >/dev/null 2>&1 || { \
	  SUDO=""; [ "$$(id -u)" -ne 0 ] && SUDO=sudo; \
	  echo "installing: the build dependencies of debian/control"; \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get build-dep -y -qq ./ >/dev/null; }
	rm -rf $(DEB_BUILD) && mkdir -p $(DEB_BUILD)/quibbet-$(DEB_VERSION)
	tar -c --exclude=./.git --exclude='./build*' --exclude=./fuzz-out . | tar -x -C $(DEB_BUILD)/quibbet-$(DEB_VERSION)
	cd $(DEB_BUILD)/quibbet-$(DEB_VERSION) && dpkg-buildpackage -us -uc -b -j$(TEST_JOBS)
	lintian --fail-on error,warning $(DEB_FILE)
	@echo "deb: $(DEB_FILE)"

# Checks in a fresh Debian 12 root made by mmdebstrap from this machine's
# apt sources, each in a mount namespace of its own; not part of make test.
# check-bare-debian: the README's two commands in a bare root (a clone of
# HEAD: commit first). check-deb: the package installed, played, purged.
# check-systemd: the package's units under systemd as PID 1, the root
# booted with systemd-nspawn, callers on RLogin and telnet; then by qemu
# (emulated), for MemoryMax and TasksMax.
check-bare-debian:
	$(call install,mmdebstrap git)
	sh tests/debian/bare_debian.sh

check-deb: deb
	$(call install,mmdebstrap)
	sh tests/debian/deb_check.sh $(DEB_FILE)

check-systemd: deb
	$(call install,mmdebstrap systemd-container python3 python3-pyte rsh-redone-client inetutils-telnet \
	  qemu-system-x86 e2fsprogs)
	sh tests/debian/systemd_check.sh $(DEB_FILE)

# A cross build for a Raspberry Pi (ARCH=armhf, 32-bit, or arm64) with
# Debian's cross compiler and the target's libraries, its sim tests run
# under qemu-user. GoogleTest comes as source only: it is built with the
# cross compiler too.
ARCH        ?= armhf
CROSS_BUILD ?= build-$(ARCH)
CROSS_armhf := arm-linux-gnueabihf
CROSS_arm64 := aarch64-linux-gnu
QEMU_armhf  := qemu-arm-static
QEMU_arm64  := qemu-aarch64-static
CROSS       := $(CROSS_$(ARCH))
QEMU        := $(QEMU_$(ARCH)) -L /usr/$(CROSS)
# A death test forks the test program, and the child crashes inside
# qemu-user (which does not carry a forked emulated process on): these
# run natively in make test.
CROSS_SKIPPED := *DosFilesTest.OpenFailuresGiveADosErrorAndNeverHang/*:HostDosFilesTest.AnUnreadableFileGivesAccessDenied

test-cross:
	@[ -n "$(CROSS)" ] || { echo "make test-cross: ARCH is armhf or arm64, not '$(ARCH)'"; exit 2; }
	@dpkg --print-foreign-architectures | grep -qx $(ARCH) || { \
	  SUDO=""; [ "$$(id -u)" -ne 0 ] && SUDO=sudo; $$SUDO dpkg --add-architecture $(ARCH); }
	$(call install,cmake ninja-build pkg-config g++-$(CROSS) qemu-user-static googletest \
	  libncurses-dev:$(ARCH) libtelnet-dev:$(ARCH))
	PKG_CONFIG_LIBDIR=/usr/lib/$(CROSS)/pkgconfig:/usr/share/pkgconfig \
	  cmake -S . -B $(CROSS_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUIBBET_TESTS=ON \
	  -DQUIBBET_WERROR=ON -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR=$(ARCH) \
	  -DCMAKE_C_COMPILER=$(CROSS)-gcc -DCMAKE_CXX_COMPILER=$(CROSS)-g++ \
	  -DCMAKE_CROSSCOMPILING_EMULATOR="$(subst $(eval) ,;,$(QEMU))" \
	  -DQUIBBET_GTEST_SOURCE=/usr/src/googletest/googletest >/dev/null
	cmake --build $(CROSS_BUILD) -j $(JOBS) --target quibbet quibbet_tests
	@echo "test-cross: skipped under qemu-user, as their forked child crashes there: $(CROSS_SKIPPED)"
	cd $(CROSS_BUILD) && $(QEMU) ./quibbet_tests --gtest_brief=1 --gtest_filter=-$(CROSS_SKIPPED)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(DEB_BUILD) fuzz-out build-armhf build-arm64
