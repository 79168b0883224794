/* The built-in font files, embedded byte for byte in read-only data. Paths are
   relative to the repository root, which is on every source's include path. */

#define EMBED(name, file)            \
  .section .rodata.tw_fonts, "a";    \
  .balign 16;                        \
  .globl name##_start;               \
  .hidden name##_start;              \
  .type name##_start, @object;       \
name##_start:                        \
  .incbin file;                      \
  .globl name##_end;                 \
  .hidden name##_end;                \
name##_end:                          \
  .byte 0

EMBED(tw_font_liberation_regular, "fonts/LiberationSans-Regular.ttf")
EMBED(tw_font_liberation_bold, "fonts/LiberationSans-Bold.ttf")
EMBED(tw_font_liberation_italic, "fonts/LiberationSans-Italic.ttf")
EMBED(tw_font_liberation_bold_italic, "fonts/LiberationSans-BoldItalic.ttf")
EMBED(tw_font_fira_math, "fonts/FiraMath-Regular.otf")
EMBED(tw_font_stix_math, "fonts/STIXTwoMath-Regular.otf")
EMBED(tw_font_dejavu_symbols, "fonts/DejaVuSans-MathSymbols.ttf")

/* No executable stack. */
.section .note.GNU-stack, "", @progbits
