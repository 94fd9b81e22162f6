# Front door: `make demo` and `make test` work on a fresh Debian machine.
JOBS      ?= $(shell nproc)
RELEASE   := build/release
SANITIZE  := build/asan
CMAKE_GEN := -G Ninja

.PHONY: fuzz all deps build build-asan test test-release test-asan demo bench clean

all: build

deps:
	@scripts/install-deps

# The optimised tree builds the benchmarks too (so they cannot rot); `make bench` runs them.
$(RELEASE)/build.ninja:
	cmake -S . -B $(RELEASE) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DZUV_BENCH=ON

$(SANITIZE)/build.ninja:
	cmake -S . -B $(SANITIZE) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DZUV_SANITIZE=ON

build: deps $(RELEASE)/build.ninja
	cmake --build $(RELEASE) -j $(JOBS)

build-asan: deps $(SANITIZE)/build.ninja
	cmake --build $(SANITIZE) -j $(JOBS)

test-release: build
	@scripts/test-setup
	cd $(RELEASE) && ctest --output-on-failure -j $(JOBS)

test-asan: build-asan
	@scripts/test-setup
	cd $(SANITIZE) && \
	  ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

# Both builds: optimised, then under AddressSanitizer and UndefinedBehaviorSanitizer.
test: test-release test-asan

demo: build
	@scripts/demo $(RELEASE)/src/zuv_cli/zuv-cli

bench: build
	@for b in $(RELEASE)/bench/bench_*; do echo "== $$b"; $$b; done

clean:
	rm -rf build

# libFuzzer targets (clang 16), run for FUZZ_SECONDS each on their checked-in corpora.
FUZZ_SECONDS ?= 60
# The .skp seeds are the SketchUp 2017 sample files kept beside the repository.
SKP_SEEDS ?= ../shared/fixtures/skp-2017
fuzz:
	@scripts/install-deps --fuzz
	CXX=clang++-16 cmake -S . -B build/fuzz $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUV_BENCH=OFF \
	  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -D__cpp_concepts=202002L -Wno-macro-redefined"
	cmake --build build/fuzz -j $(JOBS) --target fuzz_load fuzz_geometry fuzz_skp
	mkdir -p build/fuzz/corpus-load build/fuzz/corpus-geometry build/fuzz/corpus-skp
	build/fuzz/fuzz/fuzz_load -max_total_time=$(FUZZ_SECONDS) build/fuzz/corpus-load $(wildcard fuzz/corpus/load)
	build/fuzz/fuzz/fuzz_geometry -max_total_time=$(FUZZ_SECONDS) build/fuzz/corpus-geometry $(wildcard fuzz/corpus/geometry)
	build/fuzz/fuzz/fuzz_skp -max_total_time=$(FUZZ_SECONDS) build/fuzz/corpus-skp $(wildcard $(SKP_SEEDS))
