# Short names for what people do here:
#   make demo   build the programs the demo runs, then run the toolkit's main
#               job on generated sample data
#   make test   build twice (optimised; ASan+UBSan) and run every test and fuzzer
#   make install PREFIX=dir   the programs into dir/bin, the manual pages
#               into dir/share/man (PREFIX defaults to /usr/local)
.PHONY: demo test build bench clean install

PREFIX ?= /usr/local

# The demo builds only the programs its job runs: no test, no benchmark.
DEMO_PROGRAMS = recpart recsort recagg jobrun joblog

demo:
	scripts/build.sh release $(DEMO_PROGRAMS)
	scripts/demo.sh build/release

test:
	scripts/test.sh

build:
	scripts/build.sh release

install: build
	cmake --install build/release --prefix "$(PREFIX)"

bench: build
	@echo "benchmarks are in build/release/bench and bench/*.sh"

clean:
	rm -rf build
