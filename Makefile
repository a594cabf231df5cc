# The two commands of the README: `make run` and `make test`. Each installs what is missing and builds first.
# The rest (test-asan, test-tsan, bench, soak, fuzz, format, format-check) are for developers and CI.

BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: run test build deb test-asan test-tsan bench soak soak-window fuzz format format-check clean

run:
	@scripts/setup.sh run $(BUILD_DIR)
	@scripts/run_demo.sh $(BUILD_DIR)

test:
	@scripts/setup.sh test $(BUILD_DIR)
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

build:
	@scripts/setup.sh run $(BUILD_DIR)

# The Debian package, zembrak_VERSION_ARCH.deb, in the build folder (README: Install).
deb:
	@scripts/setup.sh run $(BUILD_DIR)
	@cd $(BUILD_DIR) && cpack -G DEB

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan:
	@scripts/setup.sh test build-asan -DZEMBRAK_SANITIZE=address,undefined -DZEMBRAK_BENCH=OFF
	@cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

# The process runner, the tool clients, the upload queue's scan thread, the dashboard's tally, the live view's
# decoding and a run from START on the simulated camera under ThreadSanitizer:
# the targets to build, and the labels of the ctest entries to run.
TSAN_TESTS ?= test_app_engine test_app_queue test_app_dashboard test_app_live_view test_app_raw_pairs
TSAN_LABELS ?= ^test_app_engine$$|^test_app_queue_threads$$|^test_app_dashboard_threads$$|^test_app_live_view_threads$$|^test_app_raw_pairs_threads$$
test-tsan:
	@ZEMBRAK_TARGETS="$(TSAN_TESTS)" scripts/setup.sh test build-tsan -DZEMBRAK_SANITIZE=thread -DZEMBRAK_BENCH=OFF
	@cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan.supp" ctest --output-on-failure -j $(JOBS) -L '$(TSAN_LABELS)'

# The long soak: the headless app, both tools, the simulated camera and a gateway of its own, disturbed at
# moments drawn from a seed. SOAK_PICTURES (default 3000) and SOAK_SEED choose; see tests/soak/soak.py.
SOAK_PICTURES ?= 3000
soak:
	@scripts/setup.sh test $(BUILD_DIR)
	@SOAK_SEED="$(SOAK_SEED)" /usr/bin/python3 tests/soak/soak.py --build $(BUILD_DIR) --pictures $(SOAK_PICTURES)

# The main window's memory over 1,000 pictures at 0.25 s (offscreen): flat after the first minute, the peak printed.
soak-window:
	@scripts/setup.sh test $(BUILD_DIR)
	@cmake --build $(BUILD_DIR) --target window_soak -j $(JOBS)
	@$(BUILD_DIR)/tests/soak/window_soak

bench:
	@scripts/setup.sh bench $(BUILD_DIR)
	@bench/run_all.sh $(BUILD_DIR)

# Fuzzes every reader of outside input (fuzz/): FUZZ_RUNS runs (default 10,000,000) per target, or FUZZ_SECONDS
# seconds when that comes first, FUZZ_JOBS targets at a time (default: every core), FUZZ_FORK workers per target
# (fork mode, when set), then a table of the runs.
fuzz:
	@fuzz/run.sh

format:
	@cmake --build $(BUILD_DIR) --target format

# Fails, naming each place, where a source differs from what clang-format would make of it.
format-check:
	@scripts/setup.sh test $(BUILD_DIR)
	@cmake --build $(BUILD_DIR) --target format-check

clean:
	rm -rf build build-asan build-tsan build-fuzz
