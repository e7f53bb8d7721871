# The README's two commands: `make run` and `make test`.
BUILD      := build
SANITIZE   := build-sanitize
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: all deps build run run-diagram test test-unit test-sanitize bench clean

all: build

deps:
	@tools/deps.sh build test bench

build: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)

# make run: the sample splash (or IMAGE=file.png) on a fresh emulated display
# under build/run/, then a screenshot of what the LCD shows.
RUN     := $(BUILD)/run
IMAGE   ?= $(RUN)/splash.png

run: build
	@mkdir -p $(RUN)
	@$(BUILD)/tools/velquist-splash $(RUN)/splash.png
	@rm -rf $(RUN)/display
	@$(BUILD)/tools/velquist-display init $(RUN)/display
	VELQUIST_EMULATOR=$(RUN)/display $(BUILD)/application/velquist $(IMAGE) 0 0 P 0 0
	@$(BUILD)/tools/velquist-display screenshot $(RUN)/display $(RUN)/screenshot.png
	@echo "Screenshot: $(RUN)/screenshot.png"

# make run-diagram: the "V" build copies a test card (or DIAGRAM=file.raw)
# into the video window.  The program makes the OSD opaque (attribute 0x77),
# so the LCD screenshot is the OSD's black; the dump shows the video window.
DIAGRAM ?= $(RUN)/testcard.raw

run-diagram: build
	@mkdir -p $(RUN)
	@$(BUILD)/tools/velquist-testcard $(RUN)/testcard.raw
	@rm -rf $(RUN)/display-v
	@$(BUILD)/tools/velquist-display init $(RUN)/display-v
	VELQUIST_EMULATOR=$(RUN)/display-v $(BUILD)/application/velquist-v $(DIAGRAM) 0 0 V 0 0
	@$(BUILD)/tools/velquist-display screenshot $(RUN)/display-v $(RUN)/screenshot-diagram.png
	@$(BUILD)/tools/velquist-display dump $(RUN)/display-v /dev/fb/3 $(RUN)/video-window.png
	@echo "Video window: $(RUN)/video-window.png"
	@echo "LCD screenshot (opaque OSD over the video window): $(RUN)/screenshot-diagram.png"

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

clean:
	rm -rf $(BUILD) $(SANITIZE)
