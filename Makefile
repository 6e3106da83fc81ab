# Entry points; the work is done by scripts/ and CMake presets.
.PHONY: setup demo check test build build-linux build-windows bench fuzz dist clean

setup:
	scripts/install-deps.sh

# Only what the demo runs: lanprobe, and netlantern for the picture of its menu.
demo: setup
	cmake --preset linux >/dev/null && cmake --build --preset linux --target lanprobe netlantern
	scripts/demo.sh

# The edit-build-test loop: the linux tree and its tests without the test LAN (no root, no Wine).
check: setup
	cmake --preset linux >/dev/null && cmake --build --preset linux
	ctest --preset linux -LE lan --output-on-failure -j "$$(nproc)"

test:
	scripts/test.sh

build: build-linux build-windows

build-linux: setup
	cmake --preset linux >/dev/null && cmake --build --preset linux

build-windows: setup
	cmake --preset windows >/dev/null && cmake --build --preset windows

bench: setup build-linux
	scripts/bench.sh

# A short run of every libFuzzer target on its corpus (preset linux-fuzz: clang, ASan+UBSan), as
# scripts/test.sh does at its end.
fuzz: setup
	cmake --preset linux-fuzz >/dev/null && cmake --build --preset linux-fuzz --target fuzz_smoke_targets
	ctest --test-dir build/linux-fuzz/fuzz -L fuzz --output-on-failure

# Release packages in dist/: Windows installer and zip, .deb, SHA256SUMS.
dist: setup
	packaging/dist.sh

clean:
	rm -rf build dist
