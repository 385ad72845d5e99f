# The one entry point: make build | test | demo | asan | bench | fuzz | powercut
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all build test demo asan bench fuzz powercut clean

all: build

build:
	@cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null
	@ninja -C build

test: build
	@test -x build/zarn_unit_tests || { echo "The tests need GoogleTest: apt-get install -y libgtest-dev libgmock-dev" >&2; exit 1; }
	ctest --test-dir build -j$(JOBS) --output-on-failure

# Zarn's night schedule on a fresh copy of the example system, then the outbound it left
demo: build
	@sh examples/demo.sh build

asan:
	@cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZARN_SANITIZE=ON $(CMAKE_FLAGS) >/dev/null
	@ninja -C build-asan
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir build-asan -j$(JOBS) --output-on-failure

# An optimised build of its own, then the benchmark: BENCH_FLAGS="--runs 3 --cases 1,2"
bench:
	@cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZARN_BENCH=ON -DZARN_TESTS=OFF $(CMAKE_FLAGS) >/dev/null
	@ninja -C build-bench -j$(JOBS) zarn zarn_msggen zarn_outgen zarn_arc_standin zarn_packfloor
	python3 bench/run_bench.py --build build-bench $(BENCH_FLAGS)

# Every fuzz target (fuzz/) for FUZZ_SECONDS each (clang++ with libFuzzer)
FUZZ_SECONDS ?= 60
fuzz:
	FUZZ_SECONDS=$(FUZZ_SECONDS) fuzz/run.sh

# Power cuts on a loop-mounted ext4 image (as root): POWERCUT_CUTS=10 make powercut
powercut: build
	tests/powercut/run.sh build/zarn

clean:
	rm -rf build build-asan build-bench build-fuzz
