# The one entry point: make build | test | demo | asan | bench | fuzz
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all build test demo asan clean

all: build

build:
	@cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null
	@ninja -C build

test: build
	ctest --test-dir build -j$(JOBS) --output-on-failure

demo: build
	@./build/zarn; true

asan:
	@cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZARN_SANITIZE=ON $(CMAKE_FLAGS) >/dev/null
	@ninja -C build-asan
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir build-asan -j$(JOBS) --output-on-failure

clean:
	rm -rf build build-asan build-bench build-fuzz
