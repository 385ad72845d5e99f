# The one entry point: make build | test | demo | asan | bench | fuzz | deb | powercut
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all build test demo asan bench fuzz deb powercut clean

all: build

build:
	@cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null
	@ninja -C build

# As root the Debian packages the tests need are installed first; otherwise named.
test:
	@sh tools/install-deps build peers
	@$(MAKE) --no-print-directory build
	@test -x build/zarn_unit_tests || { echo "The tests need GoogleTest: apt-get install -y libgtest-dev libgmock-dev" >&2; exit 1; }
	ctest --test-dir build -j$(JOBS) --output-on-failure

# Zarn's night schedule on a fresh copy of the example system, then the outbound it left.
# As root the Debian packages the build needs are installed first, as for make test.
demo:
	@sh tools/install-deps build
	@$(MAKE) --no-print-directory build
	@sh examples/demo.sh build

asan:
	@cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZARN_SANITIZE=ON $(CMAKE_FLAGS) >/dev/null
	@ninja -C build-asan
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir build-asan -j$(JOBS) --output-on-failure

# An optimised build of its own, then the benchmark: BENCH_FLAGS="--runs 3 --cases 1,2"
bench:
	@cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZARN_BENCH=ON -DZARN_TESTS=OFF $(CMAKE_FLAGS) >/dev/null
	@ninja -C build-bench -j$(JOBS) zarn zarn_nosync zarn_msggen zarn_outgen zarn_arc_standin zarn_packfloor
	python3 bench/run_bench.py --build build-bench $(BENCH_FLAGS)

# Every fuzz target (fuzz/) for FUZZ_SECONDS each (clang++ with libFuzzer)
FUZZ_SECONDS ?= 60
fuzz:
	FUZZ_SECONDS=$(FUZZ_SECONDS) fuzz/run.sh

# The Debian package of a release build of its own (CPack), then lintian's report on it:
# build-deb/zarn_<version>-<revision>_<arch>.deb. The optimisation and hardening flags
# are Debian's (dpkg-buildflags, every hardening feature); -Wdate-time is left out, as
# the build report names the build's date and time (SOURCE_DATE_EPOCH fixes them).
DEB_FLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
DEB_CXXFLAGS = $(filter-out -Wdate-time,$(shell $(DEB_FLAGS) CPPFLAGS 2>/dev/null) $(shell $(DEB_FLAGS) CXXFLAGS 2>/dev/null))
DEB_LDFLAGS = $(shell $(DEB_FLAGS) LDFLAGS 2>/dev/null)
deb:
	@sh tools/install-deps build package
	@cmake -S . -B build-deb -G Ninja -DCMAKE_BUILD_TYPE=Release -DZARN_TESTS=OFF -DZARN_DEB=ON \
	  -DCMAKE_INSTALL_PREFIX=/usr "-DCMAKE_CXX_FLAGS=$(DEB_CXXFLAGS)" -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
	  "-DCMAKE_EXE_LINKER_FLAGS=$(DEB_LDFLAGS)" $(CMAKE_FLAGS) >/dev/null
	@ninja -C build-deb -j$(JOBS)
	@rm -f build-deb/*.deb
	@cd build-deb && cpack -G DEB >/dev/null
	@ls build-deb/*.deb
	@if command -v lintian >/dev/null; then lintian --info build-deb/*.deb; fi

# Power cuts on a loop-mounted ext4 image (as root): POWERCUT_CUTS=10 make powercut
powercut: build
	tests/powercut/run.sh build/zarn

clean:
	rm -rf build build-asan build-bench build-fuzz build-deb
