# The two commands of the README, and a few for development.
#   make run    install, build, start the local test service with demo data, open the app
#   make test   install, build with the sanitizers, run every test
.PHONY: all deps build build-asan run test bench format clean

JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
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

test: build-asan
	@cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest -j $(JOBS) --output-on-failure --timeout 600

run: build
	@sh tools/run-demo $(BUILD) $(SERVICE_DIR)

bench: build
	@for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done; true

format:
	@clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	@rm -rf $(BUILD) $(ASAN_BUILD)
