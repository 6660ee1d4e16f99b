# The two commands of the README:
#   make test   installs what is missing (as root), builds, runs every test
#   make demo   installs what is missing (as root), builds, runs the program
#               on a sample data directory made under build/
# and the Debian package:
#   make package  build/vormast_<version>_amd64.deb, checked with lintian
BUILD ?= build
WERROR ?= OFF
JOBS ?= $(shell nproc)
PACKAGES := cmake ninja-build g++ pkg-config zlib1g-dev libgtest-dev libvterm-dev strace \
            groff-base dpkg-dev file python3 unicode-data

.PHONY: all deps configure build test demo sanitize clean package

all: build

# Debian packages that are not installed yet, installed when we are root.
deps:
	@missing=$$(for p in $(PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "Installing:" $$missing; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing >/dev/null; \
	  else \
	    echo "Missing Debian packages (run as root to install them):" $$missing; exit 1; \
	  fi; \
	fi

# Run on every make, so that the options given (WERROR=ON, CMAKE_EXTRA=...)
# take effect in a build directory configured before; it is quick when
# nothing changed.
configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DVORMAST_WERROR=$(WERROR) $(CMAKE_EXTRA)

build: deps configure
	cmake --build $(BUILD)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

sanitize:
	$(MAKE) test BUILD=build-sanitize CMAKE_EXTRA=-DVORMAST_SANITIZE=ON

# The demo: a sample data directory, a first run that makes the baseline,
# then three citadels raised as the host game would, and a run with news.
demo: build
	@set -e; dir=$(BUILD)/demo; rm -rf $$dir; mkdir -p $$dir; \
	$(BUILD)/qrdata make $$dir; \
	echo "== First run on $$dir: the baseline is made"; sleep 1; \
	$(BUILD)/vormast $$dir && echo "exit code 0"; sleep 2; \
	$(BUILD)/qrdata set $$dir 3 5; $(BUILD)/qrdata set $$dir 7 2; $(BUILD)/qrdata set $$dir 12 9; \
	echo "== Planets 3, 7 and 12 raised; second run: the news"; sleep 1; \
	$(BUILD)/vormast $$dir && echo "exit code 0"; \
	echo "== Tail of $$dir/twgame.log"; tail -n 5 $$dir/twgame.log | tr -d '\r'; \
	echo "== Tail of $$dir/twopeng.dat"; tail -n 5 $$dir/twopeng.dat | tr -d '\r'

clean:
	rm -rf $(BUILD) build-sanitize

# The Debian package, made by CPack from the install rules and checked with
# lintian: any error or warning fails the target, and so does any of the
# informational tags of a program built without the distribution's hardening
# or carrying a section that nothing reads.
PACKAGE_PACKAGES := lintian

package: build
	@$(MAKE) --no-print-directory deps PACKAGES="$(PACKAGE_PACKAGES)"
	rm -f $(BUILD)/vormast_*.deb
	cd $(BUILD) && cpack -G DEB
	@deb=$$(echo $(BUILD)/vormast_*_amd64.deb); echo lintian -I --fail-on error,warning $$deb; \
	tags=$$(lintian -I --fail-on error,warning $$deb); status=$$?; \
	[ -z "$$tags" ] || printf '%s\n' "$$tags"; [ $$status = 0 ] || exit $$status; \
	if printf '%s\n' "$$tags" | grep -qE ': (hardening-|binary-has-unneeded-section)'; then \
	  echo "lintian: a program lacks the hardening or carries an unneeded section"; exit 1; \
	fi
	@echo "Built and checked" $(BUILD)/vormast_*_amd64.deb

# The Windows console build, cross-compiled with MinGW-w64 and tested under Wine:
#   make windows        build-windows/vormast.exe, stamped, and
#                       build-windows/vormast-windows.zip (vormast.exe,
#                       qrdata.exe, README.txt for a Windows sysop, the
#                       Windows manuals of both as plain text, vormast.txt
#                       and qrdata.txt, and the licence, LICENSE.txt, all
#                       four texts with CR LF)
#   make test-windows   the above, then the Windows tests under Wine
WINDOWS_BUILD ?= build-windows
WINE_TEST_BUILD ?= build-wine-test
# binutils-mingw-w64-x86-64 (windres for the exe's resources, objdump for the
# tests) comes with the compiler, but is named since both are called directly.
WINDOWS_PACKAGES := g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev \
                    wine wine64 zip unzip groff-base bsdextrautils locales

.PHONY: windows-deps windows test-windows clean-windows

# A manual page as plain ASCII text for Notepad: the page's Windows text
# (the register windows set to 1 picks it; see the top of vormast.1), no
# hyphenation, no justification, one blank after a sentence, no colour, and
# col takes out the overstrike that the ASCII device still uses for a bullet.
MANUAL_AS_TEXT = { printf '.na\n.ss 12 0\n'; cat $(1); } | groff -man -Tascii -rHY=0 -rwindows=1 -P-cbu -ww | col -bx

windows-deps:
	@$(MAKE) --no-print-directory deps PACKAGES="$(WINDOWS_PACKAGES)"

# The stamp tool runs here, so it comes from the Linux build.
windows: deps windows-deps configure
	cmake --build $(BUILD) --target vormast-stamp
	cmake -S . -B $(WINDOWS_BUILD) -G Ninja -DVORMAST_WERROR=$(WERROR) \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64.cmake \
	  -DVORMAST_STAMP_TOOL=$(abspath $(BUILD))/vormast-stamp
	cmake --build $(WINDOWS_BUILD)
	@set -e; stage=$(WINDOWS_BUILD)/zip; rm -rf $$stage $(WINDOWS_BUILD)/vormast-windows.zip; mkdir -p $$stage; \
	cp $(WINDOWS_BUILD)/vormast.exe $(WINDOWS_BUILD)/qrdata.exe $$stage/; \
	sed 's/$$/\r/' dist/README-windows.txt > $$stage/README.txt; \
	for page in vormast qrdata; do \
	  $(call MANUAL_AS_TEXT,$$page.1) > $$stage/$$page.ascii; \
	  sed 's/$$/\r/' $$stage/$$page.ascii > $$stage/$$page.txt; \
	done; \
	sed 's/$$/\r/' LICENSE > $$stage/LICENSE.txt; \
	(cd $$stage && zip -q -X ../vormast-windows.zip vormast.exe qrdata.exe README.txt vormast.txt qrdata.txt LICENSE.txt); \
	rm -rf $$stage; \
	echo "Built $(WINDOWS_BUILD)/vormast.exe and $(WINDOWS_BUILD)/vormast-windows.zip"

test-windows: windows
	cmake --build $(WINDOWS_BUILD) --target console_probe
	cmake -S . -B $(WINE_TEST_BUILD) -G Ninja -DVORMAST_WERROR=$(WERROR) \
	  -DVORMAST_WINDOWS_EXE=$(abspath $(WINDOWS_BUILD))/vormast.exe
	cmake --build $(WINE_TEST_BUILD) --target wine_test zip_test files_test
	ctest --test-dir $(WINE_TEST_BUILD) -L wine --output-on-failure

clean-windows:
	rm -rf $(WINDOWS_BUILD) $(WINE_TEST_BUILD)

# Mutation testing of the sources against the tests (tools/mutate-tests):
#   make mutate           MUTATE_COUNT mutants of the Linux build, drawn from
#                         MUTATE_SEED, in build-mutate
#   make mutate-windows   the same for vormast.exe under Wine
MUTATE_SEED ?= 1
MUTATE_COUNT ?= 30

.PHONY: mutate mutate-windows

mutate: deps
	@$(MAKE) --no-print-directory deps PACKAGES=python3
	tools/mutate-tests --self-test
	tools/mutate-tests --seed $(MUTATE_SEED) --count $(MUTATE_COUNT) --jobs $(JOBS)

mutate-windows: deps windows-deps
	@$(MAKE) --no-print-directory deps PACKAGES=python3
	tools/mutate-tests --self-test
	tools/mutate-tests --windows --seed $(MUTATE_SEED) --count $(MUTATE_COUNT) --jobs $(JOBS)
