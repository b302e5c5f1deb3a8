# make run       builds the programs and shows a journal entry in a demo directory
# make test      installs what the tests need, then runs three stages: unit,
#                sanitize and fuzz; a failing stage does not stop the others,
#                and make test fails if any stage failed
# make unit      the tests, built with the default compiler (g++)
# make sanitize  the tests again, built with clang++ under AddressSanitizer and
#                UndefinedBehaviorSanitizer: the other compiler is checked too
# make fuzz      each fuzz target for FUZZ_SECONDS
# make format    the sources checked against .clang-format (clang-format-14);
#                make format FIX=1 rewrites them
# Warnings are errors in all of them.

BUILD        ?= build
SAN_BUILD    ?= build-sanitize
SAN_CXX      ?= clang++-14
FUZZ_SECONDS ?= 10
JOBS         ?= $(shell nproc)

# cmake --build runs make below this one: no "Entering directory" lines.
MAKEFLAGS += --no-print-directory

CLANG_FORMAT ?= clang-format-14

.PHONY: all run test unit sanitize fuzz format clean

all:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTERMIO_TESTS=OFF
	cmake --build $(BUILD) -j $(JOBS) --target journal colorset

run: all
	@scripts/demo.sh $(BUILD)

test:
	scripts/install-test-deps.sh
	$(MAKE) -k unit sanitize fuzz format

unit:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTERMIO_TESTS=ON -DTERMIO_WERROR=ON
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# A build directory made with another compiler is made afresh: CMake keeps the
# compiler of a directory's first configure.
sanitize:
	@cached=$$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' $(SAN_BUILD)/CMakeCache.txt 2>/dev/null); \
	if [ -n "$$cached" ] && [ "$${cached##*/}" != "$(notdir $(SAN_CXX))" ]; then \
	  echo "$(SAN_BUILD) was made with $$cached: made afresh with $(SAN_CXX)"; rm -rf $(SAN_BUILD); fi
	cmake -S . -B $(SAN_BUILD) -DCMAKE_CXX_COMPILER=$(SAN_CXX) -DCMAKE_BUILD_TYPE=Debug \
	      -DTERMIO_TESTS=ON -DTERMIO_SANITIZE=ON -DTERMIO_WERROR=ON
	cmake --build $(SAN_BUILD) -j $(JOBS)
	# Leak checking stays with the fuzz targets: LeakSanitizer cannot run
	# under ptrace, and the fault tests run the programs under strace.
	cd $(SAN_BUILD) && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

fuzz:
	fuzz/run.sh $(FUZZ_SECONDS)

# Every C and C++ source git knows, in the one style; tables laid out in
# columns by hand are fenced off in their files.
format:
	@files=$$(git ls-files '*.c' '*.h' '*.cpp' '*.hpp'); \
	if [ -n "$(FIX)" ]; then $(CLANG_FORMAT) -i $$files; \
	else $(CLANG_FORMAT) --dry-run -Werror $$files && echo "format: $$(echo $$files | wc -w) files in the house style"; fi

clean:
	rm -rf $(BUILD) $(SAN_BUILD) build-fuzz demo
