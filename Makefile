# make test: set up, build both presets, run the native suite, then the
# Win32 suite under Wine (Japanese locale) in a private Xvfb display.
# make run:  set up, build, start the viewer.

SHELL := /bin/bash
CMAKE ?= cmake
CTEST ?= ctest

.PHONY: all setup native win32 test test-native test-win32 run clean

all: native win32

setup:
	@bash scripts/setup.sh

build/native/build.ninja:
	$(CMAKE) --preset native

build/win32/build.ninja:
	$(CMAKE) --preset win32

native: setup build/native/build.ninja
	$(CMAKE) --build --preset native

win32: setup build/win32/build.ninja
	$(CMAKE) --build --preset win32

test: native win32
	$(MAKE) --no-print-directory test-native
	$(MAKE) --no-print-directory test-win32

test-native:
	$(CTEST) --preset native

test-win32:
	scripts/with-xvfb $(CTEST) --preset win32

run: native win32
	@bash scripts/run-viewer.sh

clean:
	rm -rf build
