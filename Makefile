# The front door: `make run` and `make test`.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

# Seconds each fuzz harness runs in `make fuzz` (`make test` gives each 3).
FUZZ_SECONDS ?= 60

.PHONY: all deps build run test fuzz clean

all: build

deps:
	@scripts/install-deps.sh

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELVAR_WERROR=ON

build: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	scripts/run-demo.sh $(BUILD_DIR)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

fuzz: build
	cd $(BUILD_DIR) && PELVAR_FUZZ_SECONDS=$(FUZZ_SECONDS) ctest -L fuzz --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD_DIR)
