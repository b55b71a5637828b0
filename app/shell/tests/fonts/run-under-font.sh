#!/bin/sh
# Runs a test program with FONTCONFIG_FILE as set by ctest, when the font file named first is
# installed; says the run was skipped otherwise, as fontconfig would quietly take another font.
font_file=$1
shift
if [ ! -e "$font_file" ]; then
  echo "$(basename "$font_file") is not installed: skipped"
  exit 0
fi
exec "$@"
