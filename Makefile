# Short names for the two things people do here:
#   make demo   build, then run the toolkit's main job on generated sample data
#   make test   build twice (optimised; ASan+UBSan) and run every test and fuzzer
.PHONY: demo test build bench clean

demo: build
	scripts/demo.sh build/release

test:
	scripts/test.sh

build:
	scripts/build.sh release

bench: build
	@echo "benchmarks are in build/release/bench and bench/*.sh"

clean:
	rm -rf build
