# Convenience targets over CMake: demo, test, sanitize, bench, fuzz, install.
BUILD ?= build
SAN_BUILD ?= build-san
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 30
FUZZ_TARGETS = scan_fuzz design_fuzz programming_fuzz chunk_index_fuzz access_fuzz lock_fuzz \
  whole_run_fuzz batch_input_fuzz realign_fuzz damage_map_fuzz repair_fuzz

.PHONY: all build demo test sanitize tsan bench fuzz install clean map-picture

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKX_WERROR=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# Builds, makes the sample database and salvages it on the full screen. Like `test`, it first
# installs what is missing (as root, with apt-get) or names it in one line
# (tools/prerequisites.sh).
demo:
	@tools/prerequisites.sh build
	@$(MAKE) --no-print-directory build
	mkdir -p $(BUILD)/demo
	$(BUILD)/make_sample_db $(BUILD)/demo/CUST.DTF
	cd $(BUILD)/demo && ../kalderix CUST.DTF

# Builds and runs every test. A test whose reader (pandas, the sqlite3 program) is missing
# skips and says why.
test:
	@tools/prerequisites.sh test
	@$(MAKE) --no-print-directory build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The tests under address and undefined-behaviour sanitizers.
sanitize:
	cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKX_SANITIZE=ON -DKX_BENCH=OFF -DKX_WERROR=ON >/dev/null
	cmake --build $(SAN_BUILD) -j $(JOBS)
	ctest --test-dir $(SAN_BUILD) --output-on-failure -j $(JOBS)

# The tests of the scan's threads (reading ahead, decoding, writing) and of what the scan must keep
# exact around them (files, counts, frames, signals, breaks, full disks, limits), under the thread
# sanitizer (the database's writer thread beside them, into the memory files too); the binary
# tests run the program built with it too.
TSAN_TESTS = ScanThreads|PieceDecoders|EmptyRuns|ReadAhead|OutputFiles|Scan|Faults|LimitsBinary|BatchRun|RecordSinks|SqliteSink|TableOutputs|PtySalvage|Placement|RepairWorkers|RepairRun
tsan:
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKX_TSAN=ON -DKX_BENCH=OFF -DKX_WERROR=ON >/dev/null
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS) -R '$(TSAN_TESTS)'

bench: build
	$(BUILD)/program_bench
	$(BUILD)/scan_bench
	$(BUILD)/realign_bench
	$(BUILD)/sqlite_bench

# Builds the libFuzzer targets with clang and runs each for FUZZ_SECONDS seconds, starting from
# the seed databases the builder makes, with the dictionary of its input (fuzz/dtf.dict: chunk
# headers, item-list shapes, design and programming codes; fuzz/batch_input.dict: options and
# answers), and from the inputs that once crashed a target (fuzz/regressions/<target>/), so that
# each is run again first. New inputs go to $(FUZZ_BUILD)/corpus/<target>, crashes
# to $(FUZZ_BUILD)/artifacts/.
fuzz:
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DKX_FUZZ=ON -DKX_TESTS=OFF -DKX_BENCH=OFF -DKX_WERROR=ON >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	rm -rf $(FUZZ_BUILD)/seeds
	$(FUZZ_BUILD)/make_fuzz_seeds $(FUZZ_BUILD)/seeds
	for d in fuzz/regressions/*/; do \
	  t=$$(basename $$d); mkdir -p $(FUZZ_BUILD)/seeds/$$t && cp $$d* $(FUZZ_BUILD)/seeds/$$t/; \
	done
	mkdir -p $(FUZZ_BUILD)/artifacts
	for t in $(FUZZ_TARGETS); do \
	  dict=fuzz/dtf.dict; [ $$t = batch_input_fuzz ] && dict=fuzz/batch_input.dict; \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$t && \
	  $(FUZZ_BUILD)/$$t -max_total_time=$(FUZZ_SECONDS) -max_len=16384 -timeout=10 \
	    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/artifacts/$$t- \
	    -dict=$$dict $(FUZZ_BUILD)/corpus/$$t $(FUZZ_BUILD)/seeds/$$t || exit 1; \
	done

# The README's picture: the sample database with damage planted, its map drawn and made a PNG
# (needs rsvg-convert, Debian's librsvg2-bin).
map-picture: build
	rm -rf $(BUILD)/map && mkdir -p $(BUILD)/map
	$(BUILD)/make_sample_db $(BUILD)/map/CUST.DTF
	$(BUILD)/make_damaged_db $(BUILD)/map/CUST.DTF $(BUILD)/map/DAMAGED.DTF
	cd $(BUILD)/map && ../kalderix --batch --map DAMAGED.svg DAMAGED.DTF
	mkdir -p docs
	rsvg-convert -o docs/damage-map.png $(BUILD)/map/DAMAGED.SVG

install: build
	cmake --install $(BUILD)

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
