# make test: set up, build the presets, run the native suite, then the
# Win32 suite under Wine (Japanese locale) in a private Xvfb display, then
# the 64-bit codec's suite under wine64 in a 64-bit prefix.
# make run:  set up, build, start the viewer (FILE="a.ZBM b.ZBM" opens those).
# make test also builds the `asan` preset and runs the native suite there,
# replays the fuzz corpora and runs each fuzz target for FUZZ_BRIEF_SECONDS.
# make fuzz: each fuzz target for FUZZ_SECONDS (default 600).
# make web:  the page in build/web/site (the core as WebAssembly);
# make serve serves it on 127.0.0.1 (PORT, default 8000). make test runs
# the page's tests in headless Chromium (test-web).

SHELL := /bin/bash
CMAKE ?= cmake
CTEST ?= ctest
CPACK ?= cpack

FUZZ_SECONDS ?= 600
FUZZ_BRIEF_SECONDS ?= 30

.PHONY: all setup native win32 win64 test test-native test-win32 test-win64 run clean
.PHONY: asan test-asan fuzz-build fuzz test-fuzz web serve test-web

all: native win32 win64

setup:
	@bash scripts/setup.sh

# Configures a preset's build tree: build/<preset>/build.ninja.
build/%/build.ninja:
	$(CMAKE) --preset $*

native: setup build/native/build.ninja
	$(CMAKE) --build --preset native

win32: setup build/win32/build.ninja
	$(CMAKE) --build --preset win32

win64: setup build/win64/build.ninja
	$(CMAKE) --build --preset win64

asan: setup build/asan/build.ninja
	$(CMAKE) --build --preset asan

fuzz-build: setup build/fuzz/build.ninja
	$(CMAKE) --build --preset fuzz --target fuzz_all

web: setup build/web/build.ninja
	$(CMAKE) --build --preset web

PORT ?= 8000
serve: web
	@echo "Q4V Load in a browser: http://127.0.0.1:$(PORT)/ (Ctrl+C ends)"
	python3 -m http.server --bind 127.0.0.1 --directory build/web/site $(PORT)

# win32 first: the native configure then finds q4vload.exe, so the
# package that the native suite builds holds the viewer.
test: win32 win64 native asan fuzz-build web
	$(MAKE) --no-print-directory test-native
	$(MAKE) --no-print-directory test-web
	$(MAKE) --no-print-directory test-win32
	$(MAKE) --no-print-directory test-win64
	$(MAKE) --no-print-directory test-asan
	$(MAKE) --no-print-directory test-fuzz

test-native:
	$(CTEST) --preset native

test-win32:
	scripts/with-xvfb $(CTEST) --preset win32

test-win64:
	Q4V_WINE_ARCH=win64 scripts/with-xvfb $(CTEST) --preset win64

test-asan:
	$(CTEST) --preset asan

# The page against the native build's converter.
test-web:
	python3 tests/web/page_test.py build/web/site build/native/src/cli/zbmconv tests/golden samples

test-fuzz:
	bash fuzz/run.sh build/fuzz $(FUZZ_BRIEF_SECONDS)

fuzz: fuzz-build
	bash fuzz/run.sh build/fuzz $(FUZZ_SECONDS)

run: native win32
	@bash scripts/run-viewer.sh $(FILE)

clean:
	rm -rf build

# make bench: build and run the benchmarks (native), with the ratio summary
# at the end. BENCH_ARGS passes options, e.g. BENCH_ARGS=--benchmark_filter=Decode
.PHONY: bench bench-web
bench: setup build/native/build.ninja
	$(CMAKE) --build --preset native --target zbm_bench
	build/native/bench/zbm_bench $(BENCH_ARGS)

# make bench-web: the page's read of the bench pictures in headless
# Chromium beside the native one, and the size of the .wasm.
bench-web: web build/native/build.ninja
	$(CMAKE) --build --preset native --target web_decode_native
	python3 bench/web_bench.py build/web/site build/native/bench/web_decode_native

# make windows-package: the Windows installer and the portable archive,
# build/win32/package/q4vload-<version>-setup.exe and -win32.zip
# (windows/CMakeLists.txt; makensis from Debian's nsis).
.PHONY: windows-package
windows-package: win32 win64
	cd build/win32 && $(CPACK)
	ls -l build/win32/package/*.exe build/win32/package/*.zip

# make package: the Debian packages of the native build (q4vload with the
# viewer from the win32 build, configured again so that it is found, and
# one package per loader). They land in build/native/package/, where the
# packages of an earlier run are removed first.
.PHONY: package
package: native win32
	$(CMAKE) build/native >/dev/null
	$(CMAKE) --build --preset native
	rm -f build/native/package/*.deb
	cd build/native && cpack
	@for deb in build/native/package/*.deb; do echo "$$deb:"; dpkg-deb -f "$$deb" Package Depends; done
