# The README's commands. Each first installs what is missing (scripts/deps).
JOBS ?= $(shell nproc)

.PHONY: all deps exe native test demo clean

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

test: exe native
	@cd build/native && ctest --output-on-failure -j $(JOBS)

demo: exe native
	@bash scripts/demo

clean:
	rm -rf build
