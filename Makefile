# Build, test and run Korvakserver. `make run` and `make test` are all a
# fresh machine needs (see README.md).
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: build test-build test test-sanitize run clean windows test-windows install deb

# The server and its tools need only a compiler, cmake and make; the tests
# are built too where GoogleTest is installed.
build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVAK_TESTS_REQUIRED=OFF >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# The build with its tests; installs what the tests need when it is missing
# (tools/install-deps), or names the packages and stops.
test-build:
	tools/install-deps test
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVAK_TESTS_REQUIRED=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

test: test-build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The same tests with AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize:
	tools/install-deps test
	cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DKORVAK_SANITIZE=ON -DKORVAK_TESTS_REQUIRED=ON >/dev/null
	cmake --build build-sanitize -j $(JOBS)
	cd build-sanitize && ctest --output-on-failure -j $(JOBS)

# Starts the server in build/run, seeded with every data/ file it lacks.
run: build
	mkdir -p $(BUILD)/run
	for f in data/*; do [ -e "$(BUILD)/run/$$(basename $$f)" ] || cp "$$f" $(BUILD)/run/; done
	cd $(BUILD)/run && exec ../korvakserver

# Windows: cross-built with mingw-w64 into build-windows/ (korvakserver.exe,
# korvak-probe.exe and korvak-admin.exe, statically linked), tested under Wine.
WINDOWS_BUILD ?= build-windows
WINDOWS_TEST_BUILD ?= build-windows-tests
WINDOWS_TOOLCHAIN = $(CURDIR)/cmake/mingw-w64-x86_64.cmake
WINE ?= $(firstword $(wildcard /usr/lib/wine/wine64) $(shell command -v wine64 || command -v wine))
WINESERVER ?= $(firstword $(wildcard /usr/lib/wine/wineserver) $(shell command -v wineserver))
export WINEDEBUG ?= -all

# libpq for Windows is compiled once from Debian's PostgreSQL source package
# into build-windows/libpq (tools/libpq-windows); where the package cannot
# be had, one line says so and the build goes without the database.
WINDOWS_LIBPQ = $(abspath $(WINDOWS_BUILD))/libpq
# libsodium likewise, from Debian's source package (tools/libsodium-windows).
WINDOWS_SODIUM = $(abspath $(WINDOWS_BUILD))/libsodium

windows:
	tools/install-deps windows
	JOBS=$(JOBS) tools/libpq-windows $(WINDOWS_LIBPQ)
	JOBS=$(JOBS) tools/libsodium-windows $(WINDOWS_SODIUM)
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=$(WINDOWS_TOOLCHAIN) -DCMAKE_BUILD_TYPE=Release -DKORVAK_TESTS=OFF -DKORVAK_LIBPQ_WINDOWS=$(WINDOWS_LIBPQ) -DKORVAK_SODIUM_WINDOWS=$(WINDOWS_SODIUM) >/dev/null
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)

# The unit tests built for Windows and run under Wine (the shared-store ones
# against PostgreSQL on the Linux side), then the end-to-end
# tests (the Linux build of them) against build-windows/korvakserver.exe
# under Wine on 127.0.0.1:25252.
test-windows: windows test-build
	cmake -S . -B $(WINDOWS_TEST_BUILD) -DCMAKE_TOOLCHAIN_FILE=$(WINDOWS_TOOLCHAIN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVAK_LIBPQ_WINDOWS=$(WINDOWS_LIBPQ) -DKORVAK_SODIUM_WINDOWS=$(WINDOWS_SODIUM) >/dev/null
	cmake --build $(WINDOWS_TEST_BUILD) -j $(JOBS)
	@# The first start of Wine sets up its prefix; done once, before the tests race for it.
	@# Then until Wine has wound down from it: a service created meanwhile is lost when
	@# its service manager restarts.
	$(WINE) wineboot --init
	$(WINESERVER) -w
	@# The shared-store tests reach PostgreSQL clusters that korvak-pg-host
	@# makes on the Linux side, over TCP on 127.0.0.1 (without it they skip).
	host=$(abspath $(BUILD))/korvak-pg-host; [ -x $$host ] || host=; \
	  cd $(WINDOWS_TEST_BUILD) && $$host ctest --output-on-failure -j $(JOBS)
	KORVAK_SERVER_CMD="$(WINE) $(abspath $(WINDOWS_BUILD))/korvakserver.exe" $(BUILD)/korvak_e2e_tests

# The load generator, the floor and the server they measure (see bench/README.md).
.PHONY: bench
bench:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target korvak-load korvak-floor korvak-records korvakserver

# The binaries, the systemd unit (ExecStart under PREFIX), the sample
# installation in PREFIX/share/korvakserver, the guide and the man pages:
#   make install                      # into /usr/local
#   make install PREFIX=/usr DESTDIR=/tmp/stage
PREFIX ?= /usr/local
install: build
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package, built with dpkg-buildpackage from a copy of the tree in
# build-deb/, checked with lintian (no errors; its warnings are printed) and
# by tests/install/package_test.py.
deb:
	tools/install-deps deb
	JOBS=$(JOBS) tools/build-deb build-deb

clean:
	rm -rf build build-sanitize build-deb $(WINDOWS_BUILD) $(WINDOWS_TEST_BUILD)

# Fuzzing (clang, libFuzzer; see fuzz/README.md). `make fuzz` runs every
# target for FUZZ_TIME seconds, FUZZ_PARALLEL at a time, and fails on any
# crash, leak, time-out or sanitizer report; `make fuzz-replay` runs the
# seed corpus and fuzz/regressions/ once. CI runs both, the search for 20 s.
FUZZ_BUILD ?= build-fuzz
FUZZ_TIME ?= 60
FUZZ_PARALLEL ?= 9
SOAK_TIME ?= 600
SOAK_BUILD ?= $(BUILD)
SOAK_ARGS ?=
CRASH_ARGS ?=
FAULTS_ARGS ?=

.PHONY: fuzz-build fuzz fuzz-replay soak crash faults

fuzz-build:
	tools/install-deps fuzz
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVAK_FUZZ=ON -DKORVAK_TESTS=OFF >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target korvak_fuzz_targets

fuzz: fuzz-build
	fuzz/run.sh fuzz $(FUZZ_BUILD) $(FUZZ_TIME) $(FUZZ_PARALLEL)

fuzz-replay: fuzz-build
	fuzz/run.sh replay $(FUZZ_BUILD)

# The shipped binary on port 25252 against hundreds of hostile loopback
# clients for SOAK_TIME seconds (soak/README.md); not while the end-to-end
# tests run, which use the same port.
soak:
	tools/install-deps soak
	cmake -S . -B $(SOAK_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(SOAK_BUILD) -j $(JOBS) --target korvakserver
	python3 soak/soak.py --server $(SOAK_BUILD)/korvakserver --duration $(SOAK_TIME) $(SOAK_ARGS)

# The shipped binary with a ban file and a record file, killed with SIGKILL
# under load and started again 20 times (CRASH_ARGS=--ci: 5): every change a
# client was told of a second before the kill must be there after it
# (soak/README.md). Port 25252, as the soak.
crash:
	cmake -S . -B $(SOAK_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(SOAK_BUILD) -j $(JOBS) --target korvakserver
	python3 soak/crash.py --server $(SOAK_BUILD)/korvakserver $(CRASH_ARGS)

# The shipped binary with the sample installation and a PostgreSQL cluster
# of its own, under the crash test's load, while the database stops, falls
# silent and is killed, the disk fills, the wall clock jumps, the process is
# paused and players lose packets: one row per fault (soak/README.md).
# FAULTS_ARGS=--ci: each fault once, shorter. It runs in network and mount
# namespaces of its own, so never on port 25252 of anyone else.
faults:
	tools/install-deps test faults
	cmake -S . -B $(SOAK_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(SOAK_BUILD) -j $(JOBS) --target korvakserver
	python3 soak/faults.py --server $(SOAK_BUILD)/korvakserver $(FAULTS_ARGS)
