// Module functions, defined one area per file and registered by module.cpp
// in its fixed order.
#pragma once

#include "binding/py.h"

namespace tarnwick::py {

// guarded<fn> has the fast-call-with-keywords shape (self, args, nargs, kwnames) rather than
// PyCFunction's. The METH_FASTCALL | METH_KEYWORDS flag tells CPython to call it that way. Casting
// through void(*)() first is the usual way to convert between function pointer types without
// compiler warnings about incompatible casts. The PyMethodDef is brace-initialised in field order:
// name, function, flags, docstring.
#define TW_FUNCTION(name, fn, doc) \
  PyMethodDef { name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(guarded<fn>)), \
                METH_FASTCALL | METH_KEYWORDS, doc }

// layout.cpp
extern const PyMethodDef NICE_TICKS_DEF;
// solve_layout returns a Layout whose classes are the ones layout_types.h creates on first use.
extern const PyMethodDef SOLVE_LAYOUT_DEF;

// data.cpp
extern const PyMethodDef CUBE_SCREEN_BBOX_DEF;
extern const PyMethodDef PROJECT3D_DEF;
extern const PyMethodDef DATA_RANGE_DEF;
extern const PyMethodDef POSITIVE_RANGE_DEF;
extern const PyMethodDef PAIRED_RANGE_DEF;
extern const PyMethodDef OFFSET_RANGE_DEF;
extern const PyMethodDef HISTOGRAM_DEF;
extern const PyMethodDef HIST2D_DEF;
extern const PyMethodDef HEXBIN_DEF;
extern const PyMethodDef GAUSSIAN_KDE_DEF;
extern const PyMethodDef CONTOUR_LINES_DEF;
extern const PyMethodDef CONTOURF_IMAGE_DEF;

// animation.cpp
extern const PyMethodDef SCENES_TO_GIF_DEF;
extern const PyMethodDef SCENES_TO_APNG_DEF;

// fonts.cpp
extern const PyMethodDef SET_SANS_SERIF_DEF;
// These seven are defined in fonts.cpp, in the same order as declared here.
extern const PyMethodDef GET_SANS_SERIF_DEF;
extern const PyMethodDef SET_MATHTEXT_FONTSET_DEF;
extern const PyMethodDef GET_MATHTEXT_FONTSET_DEF;
extern const PyMethodDef RESOLVED_FONT_NAME_DEF;
extern const PyMethodDef RESOLVED_FONT_VARIANTS_DEF;
extern const PyMethodDef BODY_FONT_BYTES_DEF;

// color.cpp
extern const PyMethodDef SRGB_TO_OKLAB_DEF;
extern const PyMethodDef OKLAB_TO_SRGB_DEF;
extern const PyMethodDef SRGB_TO_OKLCH_DEF;
extern const PyMethodDef OKLCH_TO_SRGB_DEF;
extern const PyMethodDef SRGB_TO_LAB_DEF;
extern const PyMethodDef LAB_TO_SRGB_DEF;
extern const PyMethodDef SRGB_TO_XYZ_DEF;
extern const PyMethodDef XYZ_TO_SRGB_DEF;
extern const PyMethodDef SRGB_TO_LINEAR_DEF;
extern const PyMethodDef LINEAR_TO_SRGB_DEF;
extern const PyMethodDef SRGB_TO_CAM16UCS_DEF;
extern const PyMethodDef CAM16UCS_TO_SRGB_DEF;
extern const PyMethodDef CAM16UCS_DISTANCE_DEF;
extern const PyMethodDef SIMULATE_CVD_DEF;
extern const PyMethodDef CVD_SAFETY_RATIO_DEF;
extern const PyMethodDef PERCEPTUAL_UNIFORMITY_DEF;

// colormaps.cpp
extern const PyMethodDef MAP_COLORS_DEF;
extern const PyMethodDef COLORMAP_TABLE_DEF;
extern const PyMethodDef COLORMAP_TABLE_FROM_STOPS_DEF;
extern const PyMethodDef CATEGORICAL_PALETTE_DEF;
extern const PyMethodDef LIST_COLORMAPS_DEF;
extern const PyMethodDef LIST_PALETTES_DEF;
extern const PyMethodDef COLORMAP_RGBA_LUT_DEF;

}  // namespace tarnwick::py
