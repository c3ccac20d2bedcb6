# Build, test and run Korvakserver. `make run` and `make test` are all a
# fresh machine needs (see README.md).
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: build test test-sanitize run clean

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The same tests with AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize:
	cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DKORVAK_SANITIZE=ON >/dev/null
	cmake --build build-sanitize -j $(JOBS)
	cd build-sanitize && ctest --output-on-failure -j $(JOBS)

# Starts the server in build/run, seeded with every data/ file it lacks.
run: build
	mkdir -p $(BUILD)/run
	for f in data/*; do [ -e "$(BUILD)/run/$$(basename $$f)" ] || cp "$$f" $(BUILD)/run/; done
	cd $(BUILD)/run && exec ../korvakserver

clean:
	rm -rf build build-sanitize
