# The project's commands. `make demo` and `make test` are the two a newcomer needs.
FLAVOURS := native linux-x86 windows-x86
JOBS ?= 2

.PHONY: all deps build test demo web bench bench-web bench-live bench-lv2 fuzz memcheck format dist deb dist-check check-fresh clean $(addprefix build-,$(FLAVOURS)) $(addprefix test-,$(FLAVOURS))

all: build

# Every package any target needs; each target below installs only its own
# groups (scripts/install-deps.sh).
deps:
	@./scripts/install-deps.sh

DEPS_native := linux native
DEPS_linux-x86 := linux native cross
DEPS_windows-x86 := linux native cross

$(addprefix build-,$(FLAVOURS)): build-%:
	@./scripts/install-deps.sh $(DEPS_$*)
	@cmake --preset $* >/dev/null
	@cmake --build build/$* -j$(JOBS)

build: $(addprefix build-,$(FLAVOURS))

$(addprefix test-,$(FLAVOURS)): test-%: build-%
	ctest --test-dir build/$* --output-on-failure -j$(JOBS)

# Builds and tests every flavour; fails when any suite of any flavour fails.
test: deps
	@./scripts/test-all.sh $(FLAVOURS)

# Builds only what the demo needs, kvhost and the shipped modules, as the
# Linux release ships them: optimised, no sanitizers, no test suites.
demo:
	@./scripts/install-deps.sh linux
	@cmake --preset dist-linux >/dev/null
	@cmake --build build/dist-linux -j$(JOBS) --target kv_deliverables >/dev/null
	@./scripts/demo.sh build/dist-linux

# The web engine and a static site in build/web/ (serve it over http).
web:
	@./scripts/install-deps.sh web
	@./scripts/web.sh

# Release build of the benchmarks; prints one table with the ratio to the pass-through module.
bench:
	@./scripts/install-deps.sh linux native bench
	@./scripts/bench.sh

# The web engine's ns per event in WebAssembly (Node) against the same driver
# built natively (BENCH_ROUNDS rounds, default 5).
bench-web:
	@./scripts/install-deps.sh linux native web page bench
	@./scripts/bench-web.sh

# kvhost live through a real JACK server: added latency, xruns under a flood,
# process-callback time (BENCH_LIVE_SECONDS per flood, default 30).
bench-live:
	@./scripts/install-deps.sh linux native bench
	@./scripts/bench-live.sh

# Each LV2 plug-in against its x42 midifilter counterpart through one liblilv
# host: ns per event, instructions per event under callgrind, and allocations
# per run().
bench-lv2:
	@./scripts/install-deps.sh linux native checks bench
	@./scripts/bench-lv2.sh

# Every fuzz target for FUZZ_SECONDS (default 60) each; fails on any finding.
fuzz:
	@./scripts/install-deps.sh linux native checks
	@./scripts/fuzz.sh

# The 32-bit Linux test suites under valgrind memcheck.
memcheck: build-linux-x86
	@./scripts/memcheck.sh

# Formats every C++ file with the project's .clang-format.
format:
	@./scripts/install-deps.sh checks
	@./scripts/format.sh

# The release in dist/: the Windows zip, the Linux tarball, the web zip and
# the Debian package.
dist:
	@./scripts/install-deps.sh linux cross web deb
	@./scripts/dist.sh

# The Debian package alone, dist/rv-modules_<version>_amd64.deb, from the
# Linux release build (install it with `sudo apt install ./dist/rv-modules_...deb`).
deb:
	@./scripts/install-deps.sh linux deb
	@./scripts/deb.sh

# Builds the release in two fresh clones at different paths and compares the archives.
dist-check:
	@./scripts/install-deps.sh linux cross web deb
	@./scripts/dist-check.sh

# A minimal Debian 12 root made with mmdebstrap, and the README's `make demo`
# in it, timed (needs root and the Debian mirror; not part of `make test`).
check-fresh:
	@./scripts/check-fresh.sh

clean:
	rm -rf build dist
