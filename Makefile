# The README's commands. Each first installs what is missing (scripts/deps).
JOBS ?= $(shell nproc)
# The builds run make again below cmake: no "Entering directory" lines from them.
MAKEFLAGS += --no-print-directory

.PHONY: all deps exe native simrun fuzz fuzz-long random-long test bench demo screenshot clean

all: exe

deps:
	@bash scripts/deps

exe: deps
	@cmake --preset win32 >/dev/null
	@cmake --build --preset win32 -j $(JOBS)
	@ls -l build/win32/HaesolClear.exe build/win32/HaesolScan.exe

native: deps
	@cmake --preset native >/dev/null
	@cmake --build --preset native -j $(JOBS)

fuzz: deps
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS)

# Each fuzzer for FUZZ_SECONDS over its corpus (new finds stay in build/fuzz/found).
FUZZ_SECONDS ?= 600
fuzz-long: fuzz
	@for f in build/fuzz/tests/fuzz/fuzz_*; do \
	  name=$$(basename $$f); mkdir -p build/fuzz/found/$$name; \
	  echo "== $$name"; \
	  $$f -max_total_time=$(FUZZ_SECONDS) -max_len=2048 build/fuzz/found/$$name tests/fuzz/corpus/$${name#fuzz_} 2>&1 | tail -n 3; \
	done

# The randomised hosts of the unit tests, SEEDS of them from FIRST_SEED on (the quick form
# in make test runs 300), each cleaned and, apart, scanned against the cleaner's next run,
# in JOBS shards of the seed range per kind at once (each shard's output in
# build/random/seeds-FIRST.log or scan-FIRST.log; a failing shard prints its own, with the
# command that runs a failing seed alone); then the differential run of COUNT hosts on
# both runners.
SEEDS ?= 100000
FIRST_SEED ?= 1
COUNT ?= 200
random-long: exe native
	@mkdir -p build/random
	@echo "== $(SEEDS) randomised hosts on the simulated host from seed $(FIRST_SEED), cleaned and scanned, $(JOBS) shards each"
	@started=$$(date +%s); chunk=$$(( ($(SEEDS) + $(JOBS) - 1) / $(JOBS) )); \
	for k in $$(seq 0 $$(( $(JOBS) - 1 ))); do \
	  first=$$(( $(FIRST_SEED) + k * chunk )); left=$$(( $(FIRST_SEED) + $(SEEDS) - first )); \
	  if [ $$left -gt 0 ]; then n=$$(( left < chunk ? left : chunk )); \
	    echo seeds HC_SEEDS unit_tests RandomHosts $$first $$n; \
	    echo scan HC_SCAN_SEEDS tests/scan/scan_tests RandomHostScan $$first $$n; fi; \
	done | xargs -P $(JOBS) -L 1 sh -c 'log=build/random/$$0-$$4.log; \
	  env HC_FIRST_SEED=$$4 $$1=$$5 build/native/$$2 --gtest_filter="$$3.*" >$$log 2>&1 && exit 0; \
	  echo "-- $$3, seeds $$4 to $$(( $$4 + $$5 - 1 )) ($$log):"; grep -v "^\[" $$log; exit 1' \
	&& echo "== all passed in $$(( $$(date +%s) - started )) s"
	@python3 tests/random/differential.py --randhost $(CURDIR)/build/native/tests/random/randhost \
	  --simrun $(CURDIR)/build/native/tools/simrun/simrun --exe $(CURDIR)/build/win32/HaesolClear.exe \
	  --tools $(CURDIR)/build/win32/tests/wine --work $(CURDIR)/build/random --count $(COUNT) \
	  --first $(FIRST_SEED) --jobs $(JOBS) --remove-templates

# The Wine hosts' place (memory or disk) is said after the tests.
test: exe native fuzz
	@cd build/native && ctest --output-on-failure -j $(JOBS); status=$$?; \
	  cat wine/hosts.txt 2>/dev/null; exit $$status

# The three benchmarks (README, Benchmarks): figures and ratios of one run, never a pass or
# a fail. BENCH_ROUNDS: rounds of Wine runs of the cleaner, the no-op and the two floors.
BENCH_ROUNDS ?= 15
bench: exe native
	@echo "== (1) the full chain on the simulated host"
	@build/native/bench/chain_bench
	@echo "== (2) the real cleaner under Wine"
	@python3 bench/wine_bench.py --exe build/win32/HaesolClear.exe \
	  --noop build/win32/bench/noop.exe --floor build/win32/bench/floor.exe \
	  --simrun build/native/tools/simrun/simrun --scenario tests/scenarios/hide_clean.json \
	  --tools build/win32/tests/wine --work build/bench --rounds $(BENCH_ROUNDS)
	@echo "== (3) the executables"
	@python3 bench/exe_figures.py $$(cat build/win32/lean_programs.txt)

# simrun gives the demo the sample infection's plan.
simrun: deps
	@cmake --preset native >/dev/null
	@cmake --build --preset native --target simrun -j $(JOBS)

demo: exe simrun
	@python3 scripts/demo

# docs/messagebox.png: the box as Wine draws it on a virtual display with a Korean font.
screenshot: exe
	@bash scripts/deps screenshot
	@python3 scripts/screenshot

# Template hosts a stopped run left in memory go too.
clean:
	@for link in $$(find build -maxdepth 3 -name templates -type l 2>/dev/null); do \
	  rm -rf "$$(dirname "$$(readlink "$$link")")"; done
	rm -rf build
