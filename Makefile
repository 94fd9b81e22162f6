# Front door: `make demo` and `make test` work on a fresh Debian machine.
JOBS      ?= $(shell nproc)
RELEASE   := build/release
SANITIZE  := build/asan
CMAKE_GEN := -G Ninja

.PHONY: all deps build build-asan test test-release test-asan demo bench clean

all: build

deps:
	@scripts/install-deps

$(RELEASE)/build.ninja:
	cmake -S . -B $(RELEASE) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DZUV_BENCH=OFF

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

BENCH := build/bench
bench: deps
	cmake -S . -B $(BENCH) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DZUV_BENCH=ON
	cmake --build $(BENCH) -j $(JOBS)
	@for b in $(BENCH)/bench/bench_*; do echo "== $$b"; $$b; done

clean:
	rm -rf build
