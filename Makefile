# Entry points: make run, make test, make lint, make firmware, make fuzz, make bench.
JOBS ?= $(shell nproc)
PEISIM := build/default/tools/peisim/peisim
# Empty: each fuzz target for its CI budget (fuzz/budgets); a number: that long each.
FUZZ_SECONDS ?=
export FUZZ_PARALLEL FUZZ_WORKERS

.PHONY: all deps configure build build-asan run install test test-host test-asan test-variants lint firmware mutants fuzz fuzz-build-check bench screenshots coverage clean

all: build

deps:
	@scripts/install-deps

# Configures a preset quietly: CMake's output is shown only when it fails.
configure = @scripts/configure $(1)

configure: deps
	$(call configure,default)

build: configure
	@cmake --build --preset default -j $(JOBS)

# Only peisim and what it links; make test builds the rest.
run: configure
	@cmake --build --preset default -j $(JOBS) --target peisim
	$(PEISIM) boot

# peisim and fwpack, their man pages and bash completion under PREFIX (below
# DESTDIR when given, as packagers stage an install).
PREFIX ?= /usr/local
install: build
	DESTDIR="$(DESTDIR)" cmake --install build/default --prefix "$(PREFIX)"

test: build
	@scripts/run-tests default -j $(JOBS)
	$(PEISIM) check --junit build/default/check-host.xml
	@if [ -f build/firmware/peim.efi ]; then \
	  $(PEISIM) check --image build/firmware/peim.efi --junit build/default/check-image.xml && \
	  $(PEISIM) check --fv build/firmware/peim.fv --fv-base "$$(cat build/firmware/peim.fv-base)" \
	    --junit build/default/check-volume.xml; fi
	@$(MAKE) --no-print-directory test-asan
	@if [ -f build/firmware/peim.efi ]; then scripts/check-firmware build/firmware; fi
	@if [ -f build/firmware/peim.fv ]; then \
	  scripts/check-firmware --file build/firmware/peim.fv --base "$$(cat build/firmware/peim.fv-base)"; fi

build-asan: deps
	$(call configure,asan)
	@cmake --build --preset asan -j $(JOBS)

test-asan: build-asan
	@scripts/run-tests asan -j $(JOBS)

# The suites whose verdict could depend on the machine, again under conditions
# that differ between machines (scripts/test-variants lists them).
test-variants: build build-asan
	@scripts/test-variants $(JOBS)

lint: deps build
	@scripts/lint

firmware: deps
	$(call configure,firmware)
	@cmake --build --preset firmware -j $(JOBS)

# Every binary change of scripts/mutate-image's table must be caught; with
# MUTANTS_WITH_FUZZ=1 (after make fuzz) also by fuzz_image_boot from its corpus.
MUTANTS_WITH_FUZZ ?=
mutants: build firmware
	@scripts/mutate-image build/firmware build/default --jobs $(JOBS) $(if $(MUTANTS_WITH_FUZZ),--fuzz-target build/fuzz/fuzz/fuzz_image_boot)

# The fuzz targets alone (the preset builds no tests): the host tools and
# suites are built and run by make build and make test.
FUZZ_TARGETS := $(basename $(notdir $(wildcard fuzz/fuzz_*.cpp)))
fuzz: deps
	$(call configure,fuzz)
	@cmake --build --preset fuzz -j $(JOBS) --target $(FUZZ_TARGETS)
	@scripts/run-fuzzers build/fuzz $(FUZZ_SECONDS)

# The image's line coverage page: build/default/tests/emu/line-coverage/html/index.html.
coverage: build
	ctest --preset default -R '^line_coverage$$' --output-on-failure

# .clusterfuzzlite/build.sh as ClusterFuzzLite's builder runs it, for each
# sanitizer and the coverage build, then every target briefly.
fuzz-build-check: deps
	@JOBS=$(JOBS) scripts/check-fuzz-build

bench: deps firmware
	$(call configure,bench)
	@cmake --build --preset bench -j $(JOBS)
	@scripts/run-benchmarks build/bench build/firmware/peim.efi

# The docs' screenshots of the HTML pages, made anew from the current code
# (a test fails while a committed one is stale).
screenshots: build
	@PAGES_PEISIM=$(CURDIR)/$(PEISIM) PEIM_SOURCE_DIR=$(CURDIR) PAGES_OUT=$(CURDIR)/build/pages /usr/bin/python3 tests/pages/pages_test.py --update-docs

clean:
	rm -rf build
