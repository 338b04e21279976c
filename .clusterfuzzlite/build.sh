#!/bin/bash -eu
# Builds every fuzz target for ClusterFuzzLite / OSS-Fuzz, for the sanitizer at
# hand ($SANITIZER: address, undefined, or coverage for the reports): the
# compilers and flags come from the engine ($CC, $CXX, $CFLAGS, $CXXFLAGS, the
# engine's link flags or library in $LIB_FUZZING_ENGINE), and nothing is added
# after them (no build type's -O2 or -DNDEBUG). Each target lands in $OUT with
# its seed corpus as <target>_seed_corpus.zip, its dictionary as
# <target>.dict and its libFuzzer options as <target>.options;
# fuzz_scenario's fixture files go to $OUT/fuzz_scenario_files/, where the
# target looks for them. fuzz_image_boot carries the module's firmware image,
# built here by the project's firmware toolchain (clang, lld-link) without the
# engine's flags.
#
# The runners have $OUT and the base runner image only: every library other
# than the C library (Unicorn, Capstone, libcrypto, and the C++ library the
# engine's flags choose) is linked statically (PEIM_STATIC_DEPS), and toml++ is
# compiled from its headers in the build, so that it uses the same C++ library.
SOURCE=$(cd "$(dirname "$0")/.." && pwd)
if [ ! -f "$SOURCE/fuzz/CMakeLists.txt" ]; then SOURCE=$SRC/peim; fi
BUILD=${WORK:-/tmp}/peim-fuzz-build
JOBS=${JOBS:-$(nproc)}

# With -stdlib=libc++ the C++ library is linked from its archives: libc++,
# and libc++abi where the toolchain keeps it apart.
link_flags=""
link_libraries=""
case " $CXXFLAGS " in
  *" -stdlib=libc++ "*)
    link_flags="-static-libstdc++"
    abi=$("$CXX" -print-file-name=libc++abi.a)
    if [ -f "$abi" ]; then link_libraries=$abi; fi
    ;;
esac

cmake -S "$SOURCE" -B "$BUILD" -G Ninja \
  -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" \
  -DCMAKE_C_FLAGS="$CFLAGS" -DCMAKE_CXX_FLAGS="$CXXFLAGS" \
  -DCMAKE_EXE_LINKER_FLAGS="$link_flags" -DCMAKE_CXX_STANDARD_LIBRARIES="$link_libraries" \
  -DPEIM_STATIC_DEPS=ON -DPEIM_BUILD_TESTS=OFF -DPEIM_LINE_COVERAGE=OFF \
  -DPEIM_BUILD_FUZZ=ON -DPEIM_FUZZ_ENGINE="$LIB_FUZZING_ENGINE"

mapfile -t TARGETS < <(cd "$SOURCE/fuzz" && ls fuzz_*.cpp | sed 's/\.cpp$//')
cmake --build "$BUILD" -j "$JOBS" --target "${TARGETS[@]}"

for target in "${TARGETS[@]}"; do
  cp "$BUILD/fuzz/$target" "$OUT/"
  if [ -d "$SOURCE/fuzz/corpus/$target" ]; then
    rm -f "$OUT/${target}_seed_corpus.zip"
    (cd "$SOURCE/fuzz/corpus/$target" && zip -q -r "$OUT/${target}_seed_corpus.zip" .)
  fi
  options="[libfuzzer]"
  if [ -f "$SOURCE/fuzz/dict/$target.dict" ]; then
    cp "$SOURCE/fuzz/dict/$target.dict" "$OUT/"
    options+=$'\n'"dict = $target.dict"
  fi
  # The image targets start from the module's image, which is over 4 KiB.
  case "$target" in
    fuzz_pe_loader | fuzz_fwpack_image) options+=$'\n'"max_len = 16384" ;;
  esac
  printf '%s\n' "$options" >"$OUT/$target.options"
done
rm -rf "$OUT/fuzz_scenario_files"
cp -r "$SOURCE/fuzz/scenario_files" "$OUT/fuzz_scenario_files"
