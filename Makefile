# The README's commands. Each first installs what is missing (scripts/deps).
JOBS ?= $(shell nproc)
# The builds run make again below cmake: no "Entering directory" lines from them.
MAKEFLAGS += --no-print-directory

.PHONY: all deps exe native simrun fuzz fuzz-long test demo screenshot clean

all: exe

deps:
	@bash scripts/deps

exe: deps
	@cmake --preset win32 >/dev/null
	@cmake --build --preset win32 -j $(JOBS)
	@ls -l build/win32/HaesolClear.exe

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

test: exe native fuzz
	@cd build/native && ctest --output-on-failure -j $(JOBS)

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
