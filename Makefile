# The two commands of the README, and a few for development.
#   make run    install, build, start the local test service with demo data, open the app
#   make test   install, build with the sanitizers, run every test (AddressSanitizer with
#               leak checking, UBSan), replay every fuzz corpus and fuzz each parser briefly
#   make fuzz   fuzz every parser for FUZZ_SECONDS (default one hour), all at once
.PHONY: all deps build build-asan build-tsan build-fuzz run test test-asan test-tsan test-fuzz fuzz bench format clean

JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
TSAN_BUILD ?= build-tsan
FUZZ_SECONDS ?= 3600
SERVICE_DIR ?= $(CURDIR)/$(BUILD)/demo-service

all: build

deps:
	@sh tools/install-deps

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

build-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVRO_SANITIZE=ON -DTAVRO_BUILD_BENCH=ON >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)

# ThreadSanitizer: the tests of the code that runs threads (tests/CMakeLists.txt).
build-tsan: deps
	@cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVRO_TSAN=ON -DTAVRO_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS)

# The fuzz harnesses need clang's libFuzzer; the rest of the build stays on the default compiler.
build-fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVRO_FUZZ=ON \
		-DTAVRO_BUILD_TESTS=OFF -DTAVRO_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $$(cd fuzz && ls fuzz_*.cpp | sed 's/\.cpp$$//')

# Leaks are errors; tools/lsan.supp is where an at-exit allocation of a
# library that is not ours would be named, with its reason. Fast unwinding
# (the default) keeps every allocation cheap: full unwinding made the suite
# several times slower.
SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/tools/lsan.supp:print_suppressions=0 \
	UBSAN_OPTIONS=print_stacktrace=1

test: build-asan build-tsan build-fuzz
	@$(MAKE) --no-print-directory test-asan test-tsan test-fuzz

test-asan:
	@cd $(ASAN_BUILD) && $(SANITIZER_ENV) ctest -j $(JOBS) --output-on-failure --timeout 600

# tools/tsan.supp names only races inside libraries that are not ours, each with its reason.
# The service's own Python tests run in the AddressSanitizer tree only, and so
# does the 300-image viewer transfer (OwnAndProxy/ViewerStreamHosts): it is
# bound by throughput, which the tool cuts several times over, while its
# threads take the same roads as the other transfer tests run here.
# So do the key store's Secret Service tests: GLib's D-Bus worker and its type
# system synchronise under locks the tool cannot follow (it reports a race on
# the worker's messages and a lock order through the type lock), while the key
# store's own threads are checked by the file store's tests here.
test-tsan:
	@cd $(TSAN_BUILD) && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tools/tsan.supp \
		ctest -j $(JOBS) --output-on-failure --timeout 600 \
		-E '^(service_(tests|envelope_tests)|OwnAndProxy/ViewerStreamHosts\..*|SecretServiceKeyStoreTest\..*)$$'

# libFuzzer checks for leaks itself after each input that allocates more than it frees.
test-fuzz:
	@cd $(FUZZ_BUILD) && ctest -j $(JOBS) --output-on-failure --timeout 300

fuzz: build-fuzz
	@sh tools/run-fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS)

run: build
	@sh tools/run-demo $(BUILD) $(SERVICE_DIR)

bench: build
	@for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done; true

format:
	@clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	@rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
