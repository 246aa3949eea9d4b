# The two commands: `make run [PHOTOS=folder]` and `make test`. Both install what is
# missing first. SANITIZE=1 builds with AddressSanitizer and UBSan in its own folder.

SANITIZE ?= 0
JOBS ?= $(shell nproc)
ifeq ($(SANITIZE),1)
BUILD ?= build-sanitize
CMAKE_FLAGS = -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKW_SANITIZE=ON -DKW_BENCH=OFF
else
BUILD ?= build
CMAKE_FLAGS = -DCMAKE_BUILD_TYPE=RelWithDebInfo
endif

.PHONY: all deps configure build app test bench run clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Only the executable and the libraries it links, so a first `make run` does not wait for every
# test binary and benchmark; a later `make test` builds the rest in the same folder.
app: configure
	@cmake --build $(BUILD) -j $(JOBS) --target velmor-select

# The layer check first, then the suite with a temporary HOME and XDG folders.
test: build
	@scripts/check-layers
	@scripts/run-tests $(BUILD) $(JOBS)

bench: build
	@scripts/run-bench $(BUILD)

run: app
	@scripts/run-app $(BUILD) "$(PHOTOS)"

clean:
	rm -rf build build-sanitize
