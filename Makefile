# The two commands: `make gallery` (draws the example figures) and `make test`
# (the whole suite). Both set everything up on a fresh machine first.
VENV   ?= .venv
PY     := $(VENV)/bin/python
PIP    := $(PY) -m pip
BUILD  := build/native

.PHONY: deps venv build test test-cpp test-py gallery bench clean

deps:
	scripts/install-deps

$(VENV)/.ready: requirements-dev.txt
	python3 -m venv $(VENV)
	$(PIP) install -q --upgrade pip
	$(PIP) install -q -r requirements-dev.txt
	touch $@

venv: $(VENV)/.ready

# Builds the module (and the C++ tests and benchmark programs) once, into a
# fixed folder, and installs it.
build: deps venv
	$(PIP) install -q --no-build-isolation \
	  -Cbuild-dir=$(BUILD) -Ccmake.define.TARNWICK_BUILD_TESTS=ON \
	  -Ccmake.define.TARNWICK_BUILD_BENCH=ON .

test-cpp: build
	cd $(BUILD) && $(CURDIR)/$(VENV)/bin/ctest --output-on-failure -j2

test-py: build
	$(PY) -m pytest -q tests

test: test-cpp test-py

# Draws the example figures into gallery-out/ and prints where they are.
gallery: build
	$(PY) examples/gallery.py

$(VENV)/.bench-ready: requirements-bench.txt $(VENV)/.ready
	$(PIP) install -q -r requirements-bench.txt
	touch $@

# Benchmarks against the peer libraries; each script prints its ratios.
bench: build $(VENV)/.bench-ready
	for f in bench/bench_*.py; do echo "== $$f"; $(PY) $$f || exit 1; done

clean:
	rm -rf build $(VENV)
