# Front door: `make demo` and `make test` work on a fresh Debian machine.
JOBS      ?= $(shell nproc)
RELEASE   := build/release
SANITIZE  := build/asan
CMAKE_GEN := -G Ninja

.PHONY: fuzz all deps build build-asan test test-release test-asan check-alone demo bench clean

all: build

deps:
	@scripts/install-deps

# The trees are the presets of CMakePresets.json: `release` builds the benchmarks too (so they
# cannot rot; `make bench` runs them); `asan-ubsan` is at -Og with line tables only (a third less
# compile time and objects half the size of -O0 -g, faster tests, and stack traces still name file
# and line). WERROR=ON (CI) makes every warning an error; it is read when a tree is configured.
WERROR    ?= OFF
$(RELEASE)/build.ninja:
	cmake --preset release -DZUV_WERROR=$(WERROR)

$(SANITIZE)/build.ninja:
	cmake --preset asan-ubsan -DZUV_WERROR=$(WERROR)

build: deps $(RELEASE)/build.ninja
	cmake --build $(RELEASE) -j $(JOBS)

build-asan: deps $(SANITIZE)/build.ninja
	cmake --build $(SANITIZE) -j $(JOBS)

test-release: build
	@scripts/test-setup
	ctest --preset release -j $(JOBS)

test-asan: build-asan
	@scripts/test-setup
	ctest --preset asan-ubsan -j $(JOBS)

# Both builds: optimised, then under AddressSanitizer and UndefinedBehaviorSanitizer.
test: test-release test-asan

# Every source of the libraries and tests compiled on its own (syntax and templates only), so
# a missing include or a name borrowed from a unity batch neighbour shows.
check-alone: deps $(RELEASE)/build.ninja
	cmake --build $(RELEASE) --target check_alone -j $(JOBS)

demo: build
	@scripts/demo $(RELEASE)/src/zuv_cli/zuv-cli

# AGAINST=<zuv-cli>: a second binary (a build from before a change) that the undo benchmark runs
# beside this tree's, alternately, checking that both give the same replies and saved files; the
# comb, line bundle and line pencil benchmarks run it after this tree's and check the same (the
# bundle and the pencil under a 5000 MB address-space cap: a build from before the bundle's fix
# takes 600 MB for it, one from before the pencil's 2 GB for 500 lines); the far booleans
# benchmark prints its refusals beside this tree's.
bench: build
	@for b in $(RELEASE)/bench/bench_*; do echo "== $$b"; $$b; done
	@bench/peers/run $(RELEASE)
	@bench/cli/drilled_plate.py $(RELEASE)/src/zuv_cli/zuv-cli
	@bench/cli/far_booleans.py $(RELEASE)/src/zuv_cli/zuv-cli $(if $(AGAINST),--against $(AGAINST))
	@bench/cli/undo_plate.py $(RELEASE)/src/zuv_cli/zuv-cli $(if $(AGAINST),--against $(AGAINST))
	@bench/cli/star_polygon.py $(RELEASE)/src/zuv_cli/zuv-cli
	@bench/cli/comb.py $(RELEASE)/src/zuv_cli/zuv-cli $(if $(AGAINST),--against $(AGAINST))
	@bench/cli/line_bundle.py $(RELEASE)/src/zuv_cli/zuv-cli --cap-mb 5000 $(if $(AGAINST),--against $(AGAINST))
	@bench/cli/line_pencil.py $(RELEASE)/src/zuv_cli/zuv-cli --cap-mb 5000 $(if $(AGAINST),--against $(AGAINST))
	@bench/cli/shaded_print.py $(RELEASE)/src/zuv_cli/zuv-cli
	@bench/cli/render_rate.py $(RELEASE)/src/zuv_cli/zuv-cli
	@bench/cli/entry_limit.py $(RELEASE)/src/zuv_cli/zuv-cli
	@bench/cli/usdz_names.py $(RELEASE)/src/zuv_cli/zuv-cli
	@bench/cli/stl_heal.py $(RELEASE)/src/zuv_cli/zuv-cli
	@bench/cli/open_file.py $(RELEASE)/src/zuv_cli/zuv-cli
	@bench/cli/expanding_files.py $(RELEASE)/src/zuv_cli/zuv-cli $(if $(AGAINST),--against $(AGAINST))
	@bench/cli/box_transactions.py $(RELEASE)/src/zuv_cli/zuv-cli
	@bench/cli/undo_rounds.py $(RELEASE)/src/zuv_cli/zuv-cli
	@bench/cli/heap_policy.py $(RELEASE)/src/zuv_cli/zuv-cli --rounds 3

clean:
	rm -rf build

# libFuzzer targets (clang 16), each run for FUZZ_SECONDS on its checked-in corpus (a fresh copy in
# build/fuzz grows as it finds new paths) with its dictionary when it has one. The regular builds
# replay the checked-in corpora as tests (fuzz_<name>).
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := load geometry skp rpc mcp stl gltf dae
# The .skp seeds are the SketchUp 2017 sample files kept with the reader's tests.
SKP_SEEDS ?= tests/skp_reader/samples-2017
fuzz:
	@scripts/install-deps --fuzz
	CXX=clang++-16 cmake -S . -B build/fuzz $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUV_BENCH=OFF \
	  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -D__cpp_concepts=202002L -Wno-macro-redefined"
	cmake --build build/fuzz -j $(JOBS) --target $(addprefix fuzz_,$(FUZZ_TARGETS))
	@set -e; for t in $(FUZZ_TARGETS); do \
	  mkdir -p build/fuzz/corpus-$$t; \
	  case $$t in rpc|mcp) dict=fuzz/dict/json.dict;; *) dict=fuzz/dict/$$t.dict;; esac; \
	  seeds=fuzz/corpus/$$t; [ $$t = skp ] && seeds="$$seeds $(SKP_SEEDS)"; \
	  opts="-max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048"; \
	  [ -f $$dict ] && opts="$$opts -dict=$$dict"; \
	  echo "== fuzz_$$t"; \
	  build/fuzz/fuzz/fuzz_$$t $$opts build/fuzz/corpus-$$t $$(for d in $$seeds; do [ -d $$d ] && echo $$d; done); \
	done
