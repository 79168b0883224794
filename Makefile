# The two commands: `make gallery` (draws the example figures) and `make test`
# (the whole suite). Both set everything up on a fresh machine first.
VENV   ?= .venv
PY     := $(VENV)/bin/python
PIP    := $(PY) -m pip
BUILD  := build/native

.PHONY: deps venv build module test test-cpp test-py test-asan gallery docs bench wheel test-wheel clean

deps:
	scripts/install-deps

$(VENV)/.ready: requirements-dev.txt
	python3 -m venv $(VENV)
	$(PIP) install --upgrade pip
	$(PIP) install -r requirements-dev.txt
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

# The whole suite against a build with AddressSanitizer and
# UndefinedBehaviorSanitizer, in its own folder (the installed module is left
# as it is). Python is not instrumented: the sanitizer runtime is preloaded,
# and Python's small-object allocator is off so that reads of freed Python
# objects are caught too (libstdc++ is preloaded with it, or C++ exceptions
# thrown by other extension modules trip the runtime). Any report fails the
# run. The browser-rendered SVG checks are left out: a browser does not run
# under the preloaded runtime.
ASAN_BUILD := build/asan
SANITIZE   := -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all \
              -fno-omit-frame-pointer
VENV_ABS    = $(abspath $(VENV))

test-asan: deps venv
	$(VENV_ABS)/bin/cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_MAKE_PROGRAM=$(VENV_ABS)/bin/ninja -DPython_EXECUTABLE=$(VENV_ABS)/bin/python \
	  -DTARNWICK_BUILD_TESTS=ON "-DCMAKE_C_FLAGS=$(SANITIZE)" "-DCMAKE_CXX_FLAGS=$(SANITIZE)" \
	  "-DCMAKE_EXE_LINKER_FLAGS=$(SANITIZE)" "-DCMAKE_MODULE_LINKER_FLAGS=$(SANITIZE)"
	$(VENV_ABS)/bin/cmake --build $(ASAN_BUILD) -j2
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=0 $(VENV_ABS)/bin/ctest --output-on-failure -j2
	ASAN_OPTIONS=detect_leaks=0 PYTHONMALLOC=malloc TARNWICK_SANITIZED=1 \
	  LD_PRELOAD="$$(gcc -print-file-name=libasan.so) $$(gcc -print-file-name=libstdc++.so)" \
	  PYTHONPATH=$(ASAN_BUILD) \
	  $(VENV_ABS)/bin/python -m pytest -q tests --ignore=tests/test_svg_render.py

# The module alone (no C++ tests, benchmark programs or probe module), with
# the compiler's progress shown. It has its own folder: sharing build/native
# with other options would reconfigure it on every switch between `make
# gallery` and `make test`; apart, each stays incremental. Both install into
# .venv, the last one wins (`make test` reinstalls its own first).
MODULE_BUILD := build/module

module: deps venv
	$(PIP) install -v --no-build-isolation -Cbuild-dir=$(MODULE_BUILD) .

# Draws the example figures into gallery-out/ (each file is named as it is
# written) with an index.html showing them all.
gallery: module
	$(PY) examples/gallery.py

# The reference pages: build/docs/index.html is the conventions page, followed
# by the module reference (doc strings of the built module, types of its stub).
docs: build
	$(PY) docs/build.py build/docs

$(VENV)/.bench-ready: requirements-bench.txt $(VENV)/.ready
	$(PIP) install -q -r requirements-bench.txt
	touch $@

# Every benchmark against its peer library, then one table of all their
# figures on one and on two processors (also written to build/bench-table.txt).
bench: build $(VENV)/.bench-ready
	$(PY) bench/run_all.py

# A self-contained wheel in dist/: built from the module-only folder (as
# `make gallery` builds it), then repaired by auditwheel, which copies the
# shared libraries it links (HarfBuzz, fontconfig, FreeType, giflib and
# theirs) into the wheel under hashed names; what stays outside is on the
# manylinux list of system libraries. The bundled fontconfig reads the
# host's own configuration (/etc/fonts, or FONTCONFIG_FILE) and so finds the
# host's fonts; without one, the module scans the usual font folders.
WHEEL_RAW := build/wheel-raw

wheel: deps venv
	rm -rf $(WHEEL_RAW) && mkdir -p dist && rm -f dist/tarnwick_core-*.whl
	$(PIP) wheel -v --no-build-isolation --no-deps -w $(WHEEL_RAW) -Cbuild-dir=$(MODULE_BUILD) .
	PATH="$(CURDIR)/$(VENV)/bin:$$PATH" $(VENV)/bin/auditwheel repair -w dist $(WHEEL_RAW)/*.whl
	$(VENV)/bin/auditwheel show dist/tarnwick_core-*.whl

# The Python tests against the repaired wheel, installed into a fresh
# environment and imported with LD_LIBRARY_PATH empty, from outside the
# clone (only the installed module can answer). The test-only probe module
# is not in the wheel: the tests that need it skip.
WHEEL_VENV := build/wheel-venv

test-wheel: wheel
	rm -rf $(WHEEL_VENV) build/wheel-run && mkdir -p build/wheel-run
	python3 -m venv $(WHEEL_VENV)
	$(WHEEL_VENV)/bin/python -m pip install -q -r requirements-dev.txt dist/tarnwick_core-*.whl
	cd build/wheel-run && LD_LIBRARY_PATH= $(CURDIR)/$(WHEEL_VENV)/bin/python -c \
	  "import _tarnwick_core as m, sys; print(m.__file__); sys.exit('$(WHEEL_VENV)' not in m.__file__)"
	cd build/wheel-run && LD_LIBRARY_PATH= $(CURDIR)/$(WHEEL_VENV)/bin/python -m pytest -q \
	  -p no:cacheprovider $(CURDIR)/tests

clean:
	rm -rf build dist $(VENV)
