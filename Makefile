# The README's two commands: `make run` and `make test`.
BUILD      := build
SANITIZE   := build-sanitize
FUZZ       := build-fuzz
# Seconds of fuzzing per harness, and fuzzing processes per harness.
FUZZ_SECONDS ?= 60
FUZZ_FORKS   ?= $(JOBS)
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: all deps build run run-diagram test test-unit test-sanitize bench gallery fuzz clean \
        static system-test armel-sysroot test-armel board test-consumer bench-startup

all: build

deps:
	@tools/deps.sh build test bench fixtures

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

# The statically linked programs (display types P and V) for the
# real-kernel system test.
STATIC := build-static

static: deps
	@tools/deps.sh static
	cmake -S . -B $(STATIC) -G Ninja -DVELQUIST_STATIC=ON -DVELQUIST_TESTS=OFF \
	    -DVELQUIST_BENCH=OFF $(CMAKE_ARGS)
	cmake --build $(STATIC) -j $(JOBS) --target velquist velquist-v velquist-demo

# make system-test: the static programs as the init job of a small initramfs
# on Debian's amd64 kernel under qemu-system-x86_64, on real framebuffer
# drivers (the kernel package is downloaded once into build-system/kernel);
# the board's armel program too, under qemu-arm in the guest.
SYSTEM := build-system

system-test: static board
	@tools/deps.sh system
	python3 tests/system/run.py --work $(SYSTEM) --jobs $(JOBS) \
	    --splash $(STATIC)/application/velquist --diagram $(STATIC)/application/velquist-v \
	    --board-splash $(BOARD)/velquist/velquist --board-diagram $(BOARD)/application/velquist-v \
	    --demo $(STATIC)/application/velquist-demo

# The board's CPU: ARMv5TE soft-float with a private sysroot of armel
# packages (downloaded once), the tests run under qemu-arm.
ARMEL         := build-armel
ARMEL_SYSROOT := build-armel-sysroot
ARMEL_ARGS     = -G Ninja -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/armel-toolchain.cmake \
                 -DVELQUIST_ARMEL_SYSROOT=$(CURDIR)/$(ARMEL_SYSROOT)/root -DVELQUIST_BENCH=OFF

armel-sysroot:
	@tools/deps.sh armel
	tools/armel-sysroot.sh $(ARMEL_SYSROOT)

test-armel: armel-sysroot
	cmake -S . -B $(ARMEL) $(ARMEL_ARGS) $(CMAKE_ARGS)
	cmake --build $(ARMEL) -j $(JOBS)
	ctest --test-dir $(ARMEL) --output-on-failure -j $(JOBS)

# make board: the static armel program and its font under build-board/velquist/,
# ready to copy to the board.
BOARD := build-board

board: armel-sysroot
	cmake -S . -B $(BOARD) $(ARMEL_ARGS) -DCMAKE_BUILD_TYPE=Release -DVELQUIST_STATIC=ON \
	    -DVELQUIST_TESTS=OFF $(CMAKE_ARGS)
	cmake --build $(BOARD) -j $(JOBS) --target velquist velquist-v
	rm -rf $(BOARD)/velquist && mkdir -p $(BOARD)/velquist/data/fonts
	arm-linux-gnueabi-strip -o $(BOARD)/velquist/velquist $(BOARD)/application/velquist
	cp data/fonts/decker.ttf $(BOARD)/velquist/data/fonts/
	@file $(BOARD)/velquist/velquist
	@echo "Copy $(BOARD)/velquist/ to the board; start velquist from that directory."

# The installed toolkit, built against by a C program of another project.
CONSUMER := build-consumer

test-consumer: build
	tests/consumer/run.sh $(BUILD) $(CONSUMER)

test: test-unit test-sanitize test-consumer test-armel board system-test

bench: build
	cmake --build $(BUILD) --target benchmarks -j $(JOBS)
	@for b in $(BUILD)/bench/*_bench; do echo "== $$b"; (cd $(CURDIR) && $$b) || exit 1; done

# The toolkit gallery, drawn on a fresh emulated display and photographed
# into $(BUILD)/gallery.png.
gallery: build
	@rm -rf $(BUILD)/gallery-display
	@$(BUILD)/tools/velquist-display init $(BUILD)/gallery-display
	VELQUIST_EMULATOR=$(BUILD)/gallery-display $(BUILD)/tools/velquist-gallery $(BUILD)/gallery-picture.png
	@$(BUILD)/tools/velquist-display screenshot $(BUILD)/gallery-display $(BUILD)/gallery.png
	@echo "Gallery: $(BUILD)/gallery.png"

# Every harness in tests/fuzz/ for FUZZ_SECONDS, seeded by the fixture writers;
# prints the executions per harness and fails when one found a fault.
fuzz:
	@tools/deps.sh build test fixtures fuzz
	cmake -S . -B $(FUZZ) -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	    -DVELQUIST_FUZZ=ON -DVELQUIST_BENCH=OFF $(CMAKE_ARGS)
	cmake --build $(FUZZ) --target fuzzers -j $(JOBS)
	tests/fuzz/run.sh $(FUZZ) $(FUZZ_SECONDS) $(FUZZ_FORKS)

# Start-up time of the static program against the dynamic one (banner path).
bench-startup: build static
	@tools/deps.sh startup
	tools/startup-bench.sh $(BUILD)/application/velquist $(STATIC)/application/velquist

clean:
	rm -rf $(BUILD) $(SANITIZE) $(FUZZ) $(STATIC) $(SYSTEM) $(ARMEL) $(ARMEL_SYSROOT) $(BOARD) $(CONSUMER)

# make demo: velquist-demo on a fresh emulated display, driven by a script of
# taps on its buttons (found from the lines it prints) and a key, ended by its
# Quit button; the picture it leaves is $(BUILD)/demo.png.
DEMO := $(BUILD)/demo
.PHONY: demo

demo: build
	@rm -rf $(DEMO) && mkdir -p $(DEMO)
	@$(BUILD)/tools/velquist-display init $(DEMO)/display
	@VELQUIST_EMULATOR=$(DEMO)/display $(BUILD)/application/velquist-demo > $(DEMO)/out & pid=$$!; \
	for i in $$(seq 200); do [ "$$(grep -c '^button' $(DEMO)/out)" -ge 4 ] && break; sleep 0.05; done; \
	awk '$$1 == "button" { x[$$2] = $$3 + int($$5 / 2); y[$$2] = $$4 + int($$6 / 2) } \
	     END { for (i = 0; i < 5; i++) print "tap", x["+1"], y["+1"]; \
	           print "tap", x["-1"], y["-1"]; print "key KEY_UP"; print "tap", x["Quit"], y["Quit"] }' \
	    $(DEMO)/out > $(DEMO)/steps; \
	$(BUILD)/tools/velquist-display script $(DEMO)/display $(DEMO)/steps || { kill $$pid; exit 1; }; \
	wait $$pid
	@$(BUILD)/tools/velquist-display screenshot $(DEMO)/display $(BUILD)/demo.png
	@grep '^count' $(DEMO)/out | tail -1
	@echo "Demo: $(BUILD)/demo.png"
