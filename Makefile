# Two commands for a newcomer: `make run` and `make test`. Both install what is missing first.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
NPM_STAMP := frontend/node_modules/.package-lock.json

.PHONY: all deps build frontend release native sanitize fuzz package run test test-cpp test-sanitize test-fuzz test-frontend test-e2e clean
# The test build's endpoints and keys; the sanitizer build uses the same.
TEST_FLAGS = -DLUMETRA_TEST_BUILD=ON \
  -DLUMETRA_UPDATE_ENDPOINT=https://127.0.0.1:18443/api/update \
  -DLUMETRA_UPDATE_PUBKEY=$$(base64 -w0 tests/fixtures/updater/test.pub) \
  -DLUMETRA_UPDATE_EXTRA_CA=$(CURDIR)/tests/fixtures/updater/ca.pem
FUZZ_SECONDS ?= 60

all: build

deps: $(NPM_STAMP)
	@bash scripts/install-deps.sh

$(NPM_STAMP): frontend/package-lock.json
	@bash scripts/install-deps.sh
	cd frontend && npm ci --no-audit --no-fund
	@touch $@

frontend: deps
	cd frontend && npm run build

# The release program alone: what `make package` packages.
release: frontend
	cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DLUMETRA_TEST_BUILD=OFF > /dev/null
	cmake --build build/release -j$(JOBS)

native: release
	cmake -S . -B build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo $(TEST_FLAGS) > /dev/null
	cmake --build build/test -j$(JOBS)

build: native

# The C++ tests again under AddressSanitizer and UndefinedBehaviorSanitizer, and the fuzz targets (clang).
sanitize: frontend
	CC=clang CXX=clang++ cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo $(TEST_FLAGS) \
	  -DLUMETRA_FUZZ=ON > /dev/null
	cmake --build build/sanitize -j$(JOBS) --target lumetra_tests $$(cd tests/fuzz && ls fuzz_*.cpp | sed 's/\.cpp$$//')

# Each fuzz target for FUZZ_SECONDS over its seeds; what it learns is kept in build/fuzz-corpus.
fuzz: sanitize
	@bash scripts/run-fuzz.sh $(FUZZ_SECONDS) build/fuzz-corpus

# The Debian package lumetra_<version>_<arch>.deb, from the release build (the test build is not needed).
package: release
	@bash scripts/make-package.sh

run: build
	./build/release/lumetra

test: build sanitize package
	@bash scripts/run-tests.sh

test-cpp test-frontend: build
	@bash scripts/run-tests.sh $(subst test-,,$@)

test-e2e: build package
	@bash scripts/run-tests.sh e2e

test-sanitize test-fuzz: sanitize
	@bash scripts/run-tests.sh $(subst test-,,$@)

clean:
	rm -rf build frontend/dist lumetra_*.deb
