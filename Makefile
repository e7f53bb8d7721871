# The README's two commands: `make run` and `make test`.
BUILD      := build
SANITIZE   := build-sanitize
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: all deps build run test test-unit test-sanitize bench gallery clean

all: build

deps:
	@tools/deps.sh build test bench fixtures

build: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@echo "(make run is not built yet)"

test-unit: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-sanitize: deps
	cmake -S . -B $(SANITIZE) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELQUIST_SANITIZE=ON \
	    -DVELQUIST_BENCH=OFF $(CMAKE_ARGS)
	cmake --build $(SANITIZE) -j $(JOBS)
	ctest --test-dir $(SANITIZE) --output-on-failure -j $(JOBS)

test: test-unit test-sanitize

bench: build
	cmake --build $(BUILD) --target benchmarks -j $(JOBS)
	@for b in $(BUILD)/bench/*_bench; do echo "== $$b"; (cd $(CURDIR) && $$b) || exit 1; done

# The toolkit gallery, drawn on a fresh emulated display and photographed
# into $(BUILD)/gallery.png.
gallery: build
	rm -rf $(BUILD)/gallery-display
	$(BUILD)/tools/velquist-display init $(BUILD)/gallery-display
	VELQUIST_EMULATOR=$(BUILD)/gallery-display $(BUILD)/tools/velquist-gallery $(BUILD)/gallery-picture.png
	$(BUILD)/tools/velquist-display screenshot $(BUILD)/gallery-display $(BUILD)/gallery.png

clean:
	rm -rf $(BUILD) $(SANITIZE)
