# Entry points: make run, make test, make lint, make firmware, make fuzz, make bench.
JOBS ?= $(shell nproc)
PEISIM := build/default/tools/peisim/peisim
# Empty: each fuzz target for its CI budget (fuzz/budgets); a number: that long each.
FUZZ_SECONDS ?=
export FUZZ_PARALLEL FUZZ_WORKERS

.PHONY: all deps build run install test test-host test-asan lint firmware mutants fuzz bench screenshots coverage clean

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake --preset default >/dev/null
	@cmake --build --preset default -j $(JOBS)

run: build
	$(PEISIM) boot

# peisim and fwpack, their man pages and bash completion under PREFIX (below
# DESTDIR when given, as packagers stage an install).
PREFIX ?= /usr/local
install: build
	DESTDIR="$(DESTDIR)" cmake --install build/default --prefix "$(PREFIX)"

test: build
	ctest --preset default -j $(JOBS)
	$(PEISIM) check --junit build/default/check-host.xml
	@if [ -f build/firmware/peim.efi ]; then \
	  $(PEISIM) check --image build/firmware/peim.efi --junit build/default/check-image.xml && \
	  $(PEISIM) check --fv build/firmware/peim.fv --fv-base "$$(cat build/firmware/peim.fv-base)" \
	    --junit build/default/check-volume.xml; fi
	@$(MAKE) --no-print-directory test-asan
	@if [ -f build/firmware/peim.efi ]; then scripts/check-firmware build/firmware; fi
	@if [ -f build/firmware/peim.fv ]; then \
	  scripts/check-firmware --file build/firmware/peim.fv --base "$$(cat build/firmware/peim.fv-base)"; fi

test-asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

lint: deps build
	@scripts/lint

firmware: deps
	@cmake --preset firmware >/dev/null
	@cmake --build --preset firmware -j $(JOBS)

# Every binary change of scripts/mutate-image's table must be caught.
mutants: build firmware
	@scripts/mutate-image build/firmware build/default

fuzz: deps
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS)
	@scripts/run-fuzzers build/fuzz $(FUZZ_SECONDS)

# The image's line coverage page: build/default/tests/emu/line-coverage/html/index.html.
coverage: build
	ctest --preset default -R '^line_coverage$$' --output-on-failure

bench: deps firmware
	@cmake --preset bench >/dev/null
	@cmake --build --preset bench -j $(JOBS)
	@scripts/run-benchmarks build/bench build/firmware/peim.efi

# The docs' screenshots of the HTML pages, made anew from the current code
# (a test fails while a committed one is stale).
screenshots: build
	@PAGES_PEISIM=$(CURDIR)/$(PEISIM) PEIM_SOURCE_DIR=$(CURDIR) PAGES_OUT=$(CURDIR)/build/pages /usr/bin/python3 tests/pages/pages_test.py --update-docs

clean:
	rm -rf build
