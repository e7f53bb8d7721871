# The README's targets, each a line over a configuration of CMakePresets.json
# (`cmake --list-presets` lists them; `make run` and `make test` are the two
# commands of the README).
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=
# Seconds of fuzzing per harness, and fuzzing processes per harness.
FUZZ_SECONDS ?= 60
FUZZ_FORKS   ?= $(JOBS)
# A fresh build tree is made for Ninja; one configured before (by hand, with
# another generator) keeps its own.
export CMAKE_GENERATOR ?= Ninja

# $(call stage,PRESET): configure and build one configuration;
# $(call check,PRESET): run one test preset.
stage = cmake --preset $1 $(CMAKE_ARGS) && cmake --build --preset $1 -j $(JOBS)
check = ctest --preset $1 -j $(JOBS)

# The build trees (binaryDir of each configure preset).
BUILD         := build
SANITIZE      := build-sanitize
FUZZ          := build-fuzz
FUZZ_LIBS     := build-fuzz-libs
STATIC        := build-static
ARMEL         := build-armel
ARMEL_SYSROOT := build-armel-sysroot
BOARD_LIBS    := build-board-libs
BOARD         := build-board

# The tools/deps.sh groups that each target needs, its prerequisites' included.
# Before anything is built, `deps` checks the groups of every target asked for
# at once: one apt-get line for all that is missing (as root: one install).
DEPS_build         := build test bench fixtures viewer
DEPS_sanitize      := build test fixtures viewer
DEPS_fuzz          := build test fixtures fuzz
DEPS_static        := build static
DEPS_armel-sysroot := armel
DEPS_test-armel    := build fixtures armel
DEPS_board         := build armel fixtures
DEPS_system-test   := system armguest $(DEPS_static) $(DEPS_board)
DEPS_bench-startup := startup $(DEPS_build) $(DEPS_static)
DEPS_all           := $(DEPS_build)
$(foreach t,run run-diagram test-unit test-e2e test-consumer bench gallery,$(eval DEPS_$t := $(DEPS_build)))
DEPS_test-sanitize := $(DEPS_sanitize)
# make test: every stage, in this order.
TEST_STEPS := test-unit test-e2e test-consumer test-sanitize test-armel board system-test
DEPS_test := $(foreach t,$(TEST_STEPS),$(DEPS_$t))

.PHONY: all deps build run run-diagram test test-unit test-e2e test-consumer test-sanitize \
        static system-test armel-sysroot test-armel board bench gallery fuzz bench-startup clean \
        bench-board run-progress demo view

all: build

deps:
	@tools/deps.sh $(sort $(foreach goal,$(or $(MAKECMDGOALS),all),$(DEPS_$(goal))))

build: deps
	$(call stage,default)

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

# The test stages (labels unit, e2e, consumer, leak, fuzz-replay, system).
test-unit: build
	$(call check,unit)

test-e2e: build
	$(call check,e2e)

# The installed toolkit, built against by a C program of another project.
test-consumer: build
	$(call check,consumer)

test-sanitize: deps
	$(call stage,sanitize) && $(call check,sanitize)

# The statically linked programs (display types P and V) for the system test.
static: deps
	$(call stage,static)

# make system-test: the static programs as the init job of a small initramfs
# on Debian's amd64 kernel under qemu-system-x86_64, on real framebuffer
# drivers (the kernel package is downloaded once into build-static/system/);
# the board's armel program too, under qemu-arm in the guest; and the board
# bundle on an ARM guest (its kernel built once per machine, kept under
# ~/.cache/velquist/).
system-test: static board
	VELQUIST_JOBS=$(JOBS) $(call check,system)

# The board's CPU: ARMv5TE soft-float with a private sysroot of armel
# packages (downloaded once), the tests run under qemu-arm.
# The board's own FreeType, libpng, libjpeg and LZ4 (made once into
# $(BOARD_LIBS)/): a section per function, FreeType with the PC's pixels;
# both armel configurations link them.
armel-sysroot: deps
	tools/armel-sysroot.sh $(ARMEL_SYSROOT)
	tools/board-libs.sh $(BOARD_LIBS) $(CURDIR)/$(ARMEL_SYSROOT)/root $(JOBS)

test-armel: armel-sysroot
	$(call stage,armel) && $(call check,armel)

# make board: the static armel program and its font under build-board/velquist/,
# ready to copy to the board.  It has the plain system calls only (no
# emulated display) and keeps only the code it can reach.
board: armel-sysroot
	$(call stage,board)

test: $(TEST_STEPS)

bench: build
	cmake --build --preset default --target benchmarks -j $(JOBS)
	@for b in $(BUILD)/bench/*_bench; do echo "== $$b"; (cd $(CURDIR) && $$b) || exit 1; done

# The toolkit gallery, drawn on a fresh emulated display and photographed
# into $(BUILD)/gallery.png.
gallery: build
	@rm -rf $(BUILD)/gallery-display
	@$(BUILD)/tools/velquist-display init $(BUILD)/gallery-display
	VELQUIST_EMULATOR=$(BUILD)/gallery-display $(BUILD)/tools/velquist-gallery
	@$(BUILD)/tools/velquist-display screenshot $(BUILD)/gallery-display $(BUILD)/gallery.png
	@echo "Gallery: $(BUILD)/gallery.png"

# Every harness in tests/fuzz/ for FUZZ_SECONDS, seeded by the fixture writers;
# prints the executions per harness and fails when one found a fault.
# zlib, libpng, libjpeg and FreeType are instrumented builds of Debian's
# sources (made once in $(FUZZ_LIBS)/), which the fuzz preset links.
fuzz: deps
	tools/fuzz-libs.sh $(FUZZ_LIBS) $(JOBS)
	$(call stage,fuzz) && tests/fuzz/run.sh $(FUZZ) $(FUZZ_SECONDS) $(FUZZ_FORKS)

# Start-up time of the static program against the dynamic one (banner path).
bench-startup: build static
	tools/startup-bench.sh $(BUILD)/application/velquist $(STATIC)/application/velquist

clean:
	rm -rf $(BUILD) $(SANITIZE) $(FUZZ) $(FUZZ_LIBS) $(STATIC) $(ARMEL) $(ARMEL_SYSROOT) $(BOARD) $(BOARD_LIBS) \
	    build-board-measured build-system build-consumer

# make bench-board: instructions on the board's CPU (qemu-arm -cpu arm926 with
# our counting plugin) to show three PNGs, against an empty program and
# libpng's own decode built for the board; the board program's size; the
# resident splash beside busybox's fbsplash.  The programs are measured as the
# board build has them, on a stand-in of the board's framebuffers.
DEPS_bench-board := $(DEPS_build) $(DEPS_board) peer

bench-board: build board
	cmake --build --preset default --target bench-board-tools -j $(JOBS)
	cmake --build --preset board --target bench-board-floors -j $(JOBS)
	bench/board/run.sh $(BUILD) $(BOARD)

# make run-progress: velquist shows the sample splash on a fresh emulated
# display, velquistd starts over it, a short script sends PROGRESS and MSG
# steps, and screenshots of two steps land in build/run/.
DEPS_run-progress := $(DEPS_build)

run-progress: build
	tools/run-progress.sh $(BUILD) $(RUN)

# make demo: velquist-demo on a fresh emulated display, driven by a script of
# taps on its buttons (found from the lines it prints) and a key, ended by its
# Quit button; the picture it leaves is $(BUILD)/demo.png.
DEMO := $(BUILD)/demo
DEPS_demo := $(DEPS_build)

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

# make view: velquist-demo on a fresh emulated display and a live window onto
# it (velquist-display view, VIEW_SCALE 1, 2 or 3; F2 cycles the scale): the
# mouse taps, the arrow keys count.  Closing the window ends both.
VIEW := $(BUILD)/view
VIEW_SCALE ?= 2
DEPS_view := $(DEPS_build)

view: build
	@rm -rf $(VIEW) && mkdir -p $(VIEW)
	@$(BUILD)/tools/velquist-display init $(VIEW)/display
	@VELQUIST_EMULATOR=$(VIEW)/display $(BUILD)/application/velquist-demo & demo=$$!; \
	$(BUILD)/tools/velquist-display view $(VIEW)/display --scale $(VIEW_SCALE); status=$$?; \
	kill $$demo 2>/dev/null; wait $$demo; exit $$status
