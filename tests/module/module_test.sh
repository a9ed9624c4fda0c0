#!/usr/bin/env bash
# Tests of the Windows module through the stand-in host under Wine.
# Usage: module_test.sh CASE WORKDIR
# Environment: MODULE, HOST, FP_CHECK, POW_CHECK (Windows programs), BAD_MODULES (a folder of modules that
# are not Tovrangel, bad_module_*.dll), TOOL, CORPUS (native programs), OBJDUMP, EXPECTED_TABLE.
set -euo pipefail
case_name=$1
work=$2/$case_name
rm -rf "$work"
mkdir -p "$work"

# Wine keeps its server, and with it our standard error, open after the
# program ends: stop it whatever happens.
trap 'wineserver -k 2>/dev/null || true' EXIT

host() { wine "$HOST" "$@" | tr -d '\r'; return "${PIPESTATUS[0]}"; }
# The conversion paths the module can take on this processor, each forced in
# turn through the environment the module reads.
module_paths() {
  local paths
  paths=$(host paths)
  for wanted in plain sse2 avx2; do
    grep -qx "$wanted" <<<"$paths" || echo "$wanted path: skipped, this processor does not run it" >&2
  done
  echo $paths
}
# Windows programs see this machine's files through drive Z:.
win() { echo "Z:$1"; }

case $case_name in
  wine_prefix)
    if [[ ! -f $WINEPREFIX/system.reg ]]; then
      mkdir -p "$WINEPREFIX"
      wineboot -i
      wineserver -w  # until the prefix is written out
    fi
    echo "Wine prefix ready: $WINEPREFIX ($(wine --version))"
    ;;

  exports_and_imports)
    "$OBJDUMP" -p "$MODULE" >"$work/objdump.txt"
    exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' "$work/objdump.txt" | grep -E '^\s+\[' | awk '{print $NF}')
    imports=$(grep -E '^\s+DLL Name:' "$work/objdump.txt" | awk '{print $NF}' | sort | tr '\n' ' ')
    echo "exports: $exports"
    echo "imports: $imports"
    [[ $exports == GetFilterTable ]] || { echo "FAILED: GetFilterTable must be the only export"; exit 1; }
    for dll in $imports; do
      case ${dll,,} in
        kernel32.dll | msvcrt.dll) ;;
        *) echo "FAILED: imports $dll, which a stock Windows does not have beside the module"; exit 1 ;;
      esac
    done
    grep -q 'Magic.*010b' "$work/objdump.txt" || { echo "FAILED: not a 32-bit (PE32) image"; exit 1; }
    ;;

  table)
    host table "$(win "$MODULE")" >"$work/table.txt"
    diff -u "$EXPECTED_TABLE" "$work/table.txt"
    ;;

  check)
    host check "$(win "$MODULE")"
    ;;

  threads)
    host threads "$(win "$MODULE")"
    ;;

  pow_accuracy)
    wine "$POW_CHECK" | tr -d '\r'
    exit "${PIPESTATUS[0]}"
    ;;

  fp_environment)
    wine "$FP_CHECK" | tr -d '\r'
    exit "${PIPESTATUS[0]}"
    ;;

  corpus)
    size=$("$CORPUS" make "$work/corpus.yc")
    "$TOOL" --size "$size" --format yc "$work/corpus.yc" "$work/native.yc"
    for path in $(module_paths); do
      echo "== $path path"
      TOVRANGEL_CONVERT_PATH=$path host run "$(win "$MODULE")" --size "$size" --x87 64 --rounding nearest \
        "$(win "$work/corpus.yc")" "$(win "$work/module-64-$path.yc")"
      TOVRANGEL_CONVERT_PATH=$path host run "$(win "$MODULE")" --size "$size" --x87 53 --rounding zero \
        "$(win "$work/corpus.yc")" "$(win "$work/module-53z-$path.yc")"
      cmp "$work/module-64-$path.yc" "$work/module-53z-$path.yc" ||
        { echo "FAILED: the module's output depends on the host's x87 precision or rounding"; exit 1; }
      echo "module output identical with the host at 64-bit/nearest and at 53-bit/toward zero"
      "$CORPUS" compare "$work/corpus.yc" "$work/native.yc" "$work/module-64-$path.yc"
      cmp "$work/module-64-plain.yc" "$work/module-64-$path.yc" ||
        { echo "FAILED: the $path path differs from the module's plain path"; exit 1; }
    done
    ;;

  pitch)
    # Rows 515 pixels apart; the host fails if anything past the width changes.
    size=$("$CORPUS" make "$work/corpus.yc")
    "$TOOL" --size "$size" --format yc "$work/corpus.yc" "$work/native.yc"
    for path in $(module_paths); do
      echo "== $path path"
      TOVRANGEL_CONVERT_PATH=$path host run "$(win "$MODULE")" --size "$size" --pitch 515 \
        "$(win "$work/corpus.yc")" "$(win "$work/module-$path.yc")"
      "$CORPUS" compare "$work/corpus.yc" "$work/native.yc" "$work/module-$path.yc"
    done
    ;;

  report)
    # What a user runs: tovrangel-check.exe beside tovrangel.auf, no module named.
    cp "$MODULE" "$HOST" "$work/"
    status=0
    wine "$work/$(basename "$HOST")" report --rounds 1 </dev/null | tr -d '\r' >"$work/report.txt" || status=$?
    cat "$work/report.txt"
    ((status == 0)) || { echo "FAILED: exit status $status"; exit 1; }
    paths=$(module_paths)
    expect() { grep -qE "$1" "$work/report.txt" || { echo "FAILED: no line matching: $1"; exit 1; }; }
    expect '^module: +Z:.*[\/]report[\/]tovrangel\.auf$'
    expect '^table: +ok, "Tovrangel by quorvand"$'
    expect "^pixels: +ok, [0-9]+ reference pixels on each path \($paths\), under 4 floating-point states"
    for path in $paths; do expect "^speed: .* $path [0-9.]+ ms[,;]"; done
    expect '^result: +all checks passed$'

    # A module whose every pixel comes out wrong: its luma scale, 4095.0,
    # patched to 4096.0 wherever it lies. Every path must be reported.
    perl -0777 -pe 's/\x00\x00\x00\x00\x00\xfe\xaf\x40/\x00\x00\x00\x00\x00\x00\xb0\x40/g' "$MODULE" >"$work/tovrangel.auf"
    status=0
    wine "$work/$(basename "$HOST")" </dev/null | tr -d '\r' >"$work/wrong.txt" || status=$?
    cat "$work/wrong.txt"
    ((status == 1)) || { echo "FAILED: exit status $status with a wrong module"; exit 1; }
    for path in $paths; do
      grep -qE "^pixels: +FAILED on the $path path, x87 037F, MXCSR 1F80: [0-9]+ pixels differ; first \(" "$work/wrong.txt" ||
        { echo "FAILED: the $path path's wrong pixels are not reported"; exit 1; }
    done
    grep -q '^result: *FAILED: please send this whole report' "$work/wrong.txt" || { echo "FAILED: no failed result"; exit 1; }

    # Without the module beside it: one line saying what to do, and a failure.
    rm "$work/tovrangel.auf"
    status=0
    wine "$work/$(basename "$HOST")" </dev/null | tr -d '\r' >"$work/missing.txt" || status=$?
    cat "$work/missing.txt"
    ((status == 1)) || { echo "FAILED: exit status $status without the module"; exit 1; }
    grep -qE '^result: *FAILED: tovrangel\.auf is not there: no such file \(Windows error 2\): put tovrangel-check\.exe in' \
      "$work/missing.txt" || { echo "FAILED: no line saying the module is missing"; exit 1; }
    ;;

  bad_modules)
    # The check beside a tovrangel.auf that is not Tovrangel: exit status 1, and
    # the report ends in a line saying what is wrong and what to do, which
    # standard error repeats. A row: a name, how the case's folder gets its
    # tovrangel.auf, the result line after "FAILED: " (an extended regex).
    nt_header=$(od -An -tu4 -j60 -N4 "$MODULE")
    copy_again='copy it again from the zip it came in$'
    while IFS='|' read -r name make expected; do
      mkdir "$work/$name"
      cp "$HOST" "$work/$name/"
      (cd "$work/$name" && eval "$make")
      status=0
      wine "$work/$name/$(basename "$HOST")" </dev/null 2>"$work/$name/stderr.txt" | tr -d '\r' >"$work/$name/report.txt" ||
        status=$?
      echo "== $name"
      cat "$work/$name/report.txt"
      ((status == 1)) || { echo "FAILED: exit status $status"; exit 1; }
      result=$(tail -n 1 "$work/$name/report.txt")
      [[ $result =~ ^result:\ +FAILED:\ (.*)$ ]] || { echo "FAILED: the report does not end in a failed result"; exit 1; }
      result=${BASH_REMATCH[1]}
      grep -qE "$expected" <<<"$result" || { echo "FAILED: the result does not match: $expected"; exit 1; }
      tr -d '\r' <"$work/$name/stderr.txt" | grep -qxF "tovrangel-check: $result" ||
        { echo "FAILED: standard error does not say the same:"; cat "$work/$name/stderr.txt"; exit 1; }
    done <<EOF
text|echo '<html>404 Not Found</html>' >tovrangel.auf|^tovrangel\.auf holds text, not a Windows module: $copy_again
empty|: >tovrangel.auf|^tovrangel\.auf is empty, not a Windows module: $copy_again
cut_short|head -c 100000 "$MODULE" >tovrangel.auf|^tovrangel\.auf is cut short \(100000 bytes of the [0-9]+ it needs\), .*: $copy_again
folder|mkdir tovrangel.auf|^tovrangel\.auf is a folder, not the filter: delete that folder and copy tovrangel\.auf from the zip
64_bit|cp "$MODULE" tovrangel.auf && printf '\x64\x86' >machine && dd if=machine of=tovrangel.auf bs=1 seek=$((nt_header + 4)) conv=notrunc status=none|^tovrangel\.auf is a 64-bit module; the editor loads 32-bit ones: copy the 32-bit tovrangel\.auf
no_table|cp "$BAD_MODULES/bad_module_no_table.dll" tovrangel.auf|^tovrangel\.auf has no GetFilterTable, .*not Tovrangel: $copy_again
breakpoint|cp "$BAD_MODULES/bad_module_table_breakpoint.dll" tovrangel.auf|^the module faulted in GetFilterTable \(exception 0x80000003, a breakpoint, at 0x[0-9A-F]{8} in tovrangel\.auf\): $copy_again
wrong_table|cp "$BAD_MODULES/bad_module_wrong_table.dll" tovrangel.auf|^tovrangel\.auf is not Tovrangel: its filter table is wrong: $copy_again
EOF
    ;;

  *)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac
