# The front door: `make run` and `make test`.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

# Rebuilds in other clones and worktrees reuse objects when ccache is installed.
CCACHE := $(shell command -v ccache 2>/dev/null)
LAUNCHER := $(if $(CCACHE),-DCMAKE_C_COMPILER_LAUNCHER=$(CCACHE) -DCMAKE_CXX_COMPILER_LAUNCHER=$(CCACHE))

# Seconds each fuzz harness runs in `make fuzz` (`make test` gives each 3).
FUZZ_SECONDS ?= 60

.PHONY: all deps build run test fuzz windows clean package release-windows release-linux

all: build

deps:
	@scripts/install-deps.sh

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELVAR_WERROR=ON $(LAUNCHER)

build: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	scripts/run-demo.sh $(BUILD_DIR)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

fuzz: build
	cd $(BUILD_DIR) && PELVAR_FUZZ_SECONDS=$(FUZZ_SECONDS) ctest -L fuzz --output-on-failure -j $(JOBS)

# The Windows program, cross-built with mingw-w64: pelvar.exe with WebView2Loader.dll beside it.
WINDOWS_BUILD_DIR ?= build-windows

windows: deps
	cmake -S . -B $(WINDOWS_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release \
		-DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-x86_64.cmake -DPELVAR_PLATFORM=windows -DPELVAR_WERROR=ON $(LAUNCHER)
	cmake --build $(WINDOWS_BUILD_DIR) --target pelvar -j $(JOBS)
	@echo "$(WINDOWS_BUILD_DIR)/pelvar.exe"

# The Debian package of the product program: $(BUILD_DIR)/pelvar_<version>_amd64.deb, staged
# from the CMake install rules (packaging/linux/build-deb.py; PROGRAM=pelvar_e2e packages a
# test build instead).
PROGRAM ?= pelvar
package: build
	python3 packaging/linux/build-deb.py --build $(BUILD_DIR) --program $(PROGRAM)

clean:
	rm -rf $(BUILD_DIR) $(WINDOWS_BUILD_DIR)

# Windows release files in $(DIST)/: the NSIS installer, the MSI, their minisign signatures
# and latest.json (docs/releasing.md). The secret key never lives in the repository:
#   make release-windows PELVAR_SIGNING_KEY=/secure/pelvar-release.key [VERSION=0.3.2]
#        [BASE_URL=https://releases.pelvar.app] [NOTES="…"] [PELVAR_EXE=path/to/pelvar.exe]
# Without PELVAR_EXE the program is built first with `make windows`. With an Authenticode
# certificate the program, uninstaller, installer and MSI are signed (the password only ever
# in the environment):
#   PELVAR_AUTHENTICODE_PKCS12=/secure/pelvar.p12 PELVAR_AUTHENTICODE_PASSWORD=… (or
#   PELVAR_AUTHENTICODE_CERT=chain.pem PELVAR_AUTHENTICODE_KEY=key.pem) [PELVAR_TIMESTAMP_URL=…]
# Files are dated SOURCE_DATE_EPOCH (default: the last commit's time).
DIST ?= dist
release-windows: deps
	$(if $(PELVAR_EXE),,$(MAKE) windows)
	python3 packaging/windows/release.py --msi --out "$(DIST)" \
	  --exe "$(or $(PELVAR_EXE),$(WINDOWS_BUILD_DIR)/pelvar.exe)" \
	  $(if $(PELVAR_SIGNING_KEY),--key "$(PELVAR_SIGNING_KEY)") \
	  $(if $(VERSION),--version "$(VERSION)") \
	  $(if $(BASE_URL),--base-url "$(BASE_URL)") \
	  $(if $(NOTES),--notes "$(NOTES)")

# Linux release files in $(DIST)/: the .deb, its minisign signature and the linux-x86_64-deb
# entry of latest.json, beside the Windows entries when they are there (docs/releasing.md):
#   make release-linux PELVAR_SIGNING_KEY=/secure/pelvar-release.key [BASE_URL=…] [NOTES="…"]
release-linux: build
	python3 packaging/linux/release.py --build $(BUILD_DIR) --out "$(DIST)" \
	  $(if $(PELVAR_SIGNING_KEY),--key "$(PELVAR_SIGNING_KEY)") \
	  $(if $(BASE_URL),--base-url "$(BASE_URL)") \
	  $(if $(NOTES),--notes "$(NOTES)")
