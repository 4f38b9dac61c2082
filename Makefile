# Quick start: `make demo` and `make test`. Both set up what is missing first.
SHELL := /bin/bash
ROOT := $(abspath .)
VENV := $(ROOT)/.venv
BUILD := $(ROOT)/build/cpp
JOBS ?= $(shell nproc)
export CCACHE_NOHASHDIR := true
# One compiler name for both builds (C++ tests and the Python wheel), so the
# second build is served from the compiler cache.
export CC := gcc
export CXX := g++
# The compiler cache lives outside the checkout, so that fresh clones on one
# machine share it: VEXORA_CCACHE_DIR names it (ccache's own CCACHE_DIR, when
# set, wins). Paths below the checkout are hashed relative to it, so a clone
# in another folder, and the wheel's build folder, hit what an earlier build
# left.
VEXORA_CCACHE_DIR ?= $(or $(XDG_CACHE_HOME),$(if $(HOME),$(HOME)/.cache,/tmp))/vexora-ccache
export CCACHE_DIR ?= $(VEXORA_CCACHE_DIR)
export CCACHE_BASEDIR := $(ROOT)
export PATH := $(VENV)/bin:$(PATH)

.PHONY: setup configure build test test-cpp test-py install-py demo clean

setup:
	@bash scripts/setup.sh

configure: setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DPython_EXECUTABLE=$(VENV)/bin/python >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test-cpp: build
	@ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure --timeout 600

install-py: setup
	@$(VENV)/bin/python -m pip install -q --disable-pip-version-check --no-build-isolation --no-deps .

test-py: install-py
	@cd /tmp && $(VENV)/bin/pytest -c $(ROOT)/pyproject.toml --rootdir $(ROOT) $(ROOT)/trevanix-py/tests $(ROOT)/vexora-py/tests $(ROOT)/scripts/tests

test: test-cpp test-py

# The main job: 1aki as a cartoon, rendered off-screen (lavapipe when there
# is no GPU) into build/1aki-cartoon.png.
demo: install-py
	@mkdir -p $(ROOT)/build
	@cd $(ROOT) && $(VENV)/bin/python examples/render_cartoon.py ../shared/testdata/1aki.cif \
	  build/1aki-cartoon.png

clean:
	rm -rf build
