# The two commands of the README: `make run` and `make test`.
# Both install what is missing first (`make deps`).

BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
SUDO       := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
CMAKE_ARGS ?=

.PHONY: all deps build build-asan test test-asan run clean

all: build

# Installs the Debian packages of deps.txt that are not installed yet.
# `apt-get update` runs once, and only when something is missing.
deps:
	@missing=$$(grep -v '^\s*#' deps.txt | grep -v '^\s*$$' | while read -r p; do \
	    dpkg-query -W -f='$${Status}' "$$p" 2>/dev/null | grep -q 'ok installed' || echo "$$p"; \
	  done); \
	if [ -n "$$missing" ]; then \
	  echo "installing:" $$missing; \
	  $(SUDO) apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing; \
	fi

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_ARGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

$(ASAN_BUILD)/build.ninja:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
	  -DTOLVA_SANITIZE=ON -DTOLVA_UNIT_ONLY=ON $(CMAKE_ARGS)

build-asan: deps $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# Every test level of the normal build, then the unit tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer.
test: build build-asan
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) -L unit
	$(MAKE) test-fuzz

run: build
	@if [ -x $(BUILD)/tolva-rix ]; then exec $(BUILD)/tolva-rix $(ARGS); \
	else echo "tolva-rix is not built yet"; fi

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)

# ---- fuzz: libFuzzer targets (fuzz/), a clang build of their own ----
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 600
FUZZ_JOBS    ?= 6

.PHONY: build-fuzz test-fuzz fuzz

$(FUZZ_BUILD)/build.ninja:
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -C fuzz/fuzz-build.cmake $(CMAKE_ARGS)

build-fuzz: deps $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets

# A few seconds of each target on its seed corpus.
test-fuzz: build-fuzz
	cd $(FUZZ_BUILD) && ctest --output-on-failure -j $(JOBS) -L fuzz

# Each target for FUZZ_SECONDS, FUZZ_JOBS at once; the corpora grow in
# $(FUZZ_BUILD)/fuzz/corpus.
fuzz: build-fuzz
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_JOBS)
# ---- end fuzz ----

# `make bench`: a Release build, then every benchmark in one go inside the
# end-to-end test namespace (bench/run-bench.sh); prints one table and
# writes it to $(RELEASE_BUILD)/bench-results.md. BENCH_ARGS go to
# bench/bench.py (e.g. BENCH_ARGS="--pairs 3 --no-chromium").
RELEASE_BUILD ?= build-release
BENCH_TARGETS := tolva-rix webview-ref map_watch micro_bench micro_ops
BENCH_ARGS    ?=

.PHONY: bench

$(RELEASE_BUILD)/build.ninja:
	cmake -S . -B $(RELEASE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS)

bench: deps $(RELEASE_BUILD)/build.ninja
	@bench/install-deps.sh
	cmake --build $(RELEASE_BUILD) -j $(JOBS) --target $(BENCH_TARGETS)
	bench/run-bench.sh $(RELEASE_BUILD) $(BENCH_ARGS)
