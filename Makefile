# make run   builds the programs and shows a journal entry in a demo directory
# make test  installs what the tests need, builds, and runs the whole suite:
#            the tests, then again under AddressSanitizer and
#            UndefinedBehaviorSanitizer, then each fuzz target for a short time

BUILD      ?= build
SAN_BUILD  ?= build-sanitize
FUZZ_SECONDS ?= 10
JOBS       ?= $(shell nproc)

.PHONY: all run test unit sanitize fuzz clean

all:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTERMIO_TESTS=OFF
	cmake --build $(BUILD) -j $(JOBS) --target journal colorset

run: all
	scripts/demo.sh $(BUILD)

test:
	scripts/install-test-deps.sh
	$(MAKE) unit sanitize fuzz

unit:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTERMIO_TESTS=ON
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

sanitize:
	cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DTERMIO_TESTS=ON -DTERMIO_SANITIZE=ON
	cmake --build $(SAN_BUILD) -j $(JOBS)
	# Leak checking stays with the fuzz targets: LeakSanitizer cannot run
	# under ptrace, and the fault tests run the programs under strace.
	cd $(SAN_BUILD) && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

fuzz:
	fuzz/run.sh $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(SAN_BUILD) build-fuzz demo
