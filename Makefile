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
# in make test runs 300), and the differential run of COUNT hosts on both runners.
SEEDS ?= 100000
FIRST_SEED ?= 1
COUNT ?= 200
random-long: exe native
	@HC_SEEDS=$(SEEDS) HC_FIRST_SEED=$(FIRST_SEED) build/native/unit_tests --gtest_filter='RandomHosts.*'
	@HC_SCAN_SEEDS=$(SEEDS) HC_FIRST_SEED=$(FIRST_SEED) build/native/tests/scan/scan_tests --gtest_filter='RandomHostScan.*'
	@python3 tests/random/differential.py --randhost $(CURDIR)/build/native/tests/random/randhost \
	  --simrun $(CURDIR)/build/native/tools/simrun/simrun --exe $(CURDIR)/build/win32/HaesolClear.exe \
	  --tools $(CURDIR)/build/win32/tests/wine --work $(CURDIR)/build/random --count $(COUNT) --first $(FIRST_SEED)

test: exe native fuzz
	@cd build/native && ctest --output-on-failure -j $(JOBS)

# The three benchmarks (README, Benchmarks): figures and ratios of one run, never a pass or
# a fail. BENCH_PAIRS: alternating Wine runs of the cleaner and the no-op program.
BENCH_PAIRS ?= 15
bench: exe native
	@echo "== (1) the full chain on the simulated host"
	@build/native/bench/chain_bench
	@echo "== (2) the real cleaner under Wine"
	@python3 bench/wine_bench.py --exe build/win32/HaesolClear.exe \
	  --noop build/win32/bench/noop.exe --tools build/win32/tests/wine --work build/bench \
	  --pairs $(BENCH_PAIRS)
	@echo "== (3) the executable"
	@python3 bench/exe_figures.py build/win32/HaesolClear.exe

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

clean:
	rm -rf build
