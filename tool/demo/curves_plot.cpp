/*
 * Renders an 1100 by 760 PNG with cairo that shows three per-component curves: the extended
 * inverse BT.709 decode, the mirrored sRGB encode, and their composition. The curves appear on a
 * main plot and again on a close-up around zero. WriteCurvesPlot first fills the background and
 * draws the main grid, the titles and the inset grid, and only then the three curves on both
 * plots, so the curves lie over the grids. The breakpoint dots go on the inset, and the legend is
 * drawn last so its panel covers whatever lies beneath it. Plot turns values into pixels, and the
 * finished PNG streams through WriteToOutput into an OutputFile, which is committed only when
 * cairo reports success.
 */
#include "tool/demo/curves_plot.h"

#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>

#include "conversion/transfer_curves.h"
#include "tool/io/output_file.h"

namespace tovrangel::tool {
namespace {

constexpr int kWidth = 1100;
constexpr int kHeight = 760;

// A rectangle of the picture and the range of values it shows.
struct Plot {
  double left, top, right, bottom;  // pixels
  double x_min, x_max, y_min, y_max;

  // A linear map from x_min..x_max onto left..right. In kMain, x = 0 lands at 90 + 0.25 / 1.75 ×
  // 980 = 230 px.
  double X(double x) const { return left + (x - x_min) / (x_max - x_min) * (right - left); }
  // The axis is flipped because pixel rows grow downward, so y_min sits at the bottom. In kMain, y
  // = 0 lands at 690 − 0.5 / 2.9 × 630 ≈ 581.6 px.
  double Y(double y) const { return bottom - (y - y_min) / (y_max - y_min) * (bottom - top); }
};

// The main plot covers pixels 90..1070 across and 60..690 down, and shows x from −0.25 to 1.5 and
// y from −0.5 to 2.4.
constexpr Plot kMain{90, 60, kWidth - 30, kHeight - 70, -0.25, 1.5, -0.5, 2.4};
// A close-up of the breakpoints around zero.
// It sits where the main plot has no curve.
constexpr Plot kInset{700, 470, kWidth - 45, kHeight - 95, -0.1, 0.1, -0.16, 0.16};

struct Colour {
  double r, g, b;
};
constexpr Colour kVideoColour{0.80, 0.22, 0.16};
constexpr Colour kSrgbColour{0.13, 0.40, 0.75};
constexpr Colour kFilterColour{0.10, 0.55, 0.25};


// y is the baseline. align_x picks the anchor as a fraction of the text's width: 0 starts the text
// at x, 0.5 centres it, and 1 ends it at x. The width is measured with the current font, so a face
// must already be selected.
void Text(cairo_t* cr, double x, double y, const std::string& text, double size, double align_x = 0.0) {
  cairo_set_font_size(cr, size);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  cairo_move_to(cr, x - align_x * extents.width, y);
  cairo_show_text(cr, text.c_str());
}

// Fills the plot white before drawing lines on it. This is why a plot's Grid must run before any
// curve is drawn on that plot.
void Grid(cairo_t* cr, const Plot& p, double x_step, double y_step, const char* format, double font) {
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_rectangle(cr, p.left, p.top, p.right - p.left, p.bottom - p.top);
  cairo_fill(cr);
  cairo_set_line_width(cr, 1.0);
  char label[32];
  // Lines are stepped from x_min. The 1e-9 slack keeps the last line, at x_max, even when repeated
  // addition lands a hair above it.
  for (double gx = p.x_min; gx <= p.x_max + 1e-9; gx += x_step) {
    cairo_set_source_rgb(cr, 0.88, 0.88, 0.88);
    cairo_move_to(cr, p.X(gx), p.Y(p.y_min));
    cairo_line_to(cr, p.X(gx), p.Y(p.y_max));
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.25, 0.25, 0.25);
    // A value within 1e-12 of zero is printed as 0.0, so accumulated error never shows as "-0.00".
    std::snprintf(label, sizeof label, format, std::abs(gx) < 1e-12 ? 0.0 : gx);
    Text(cr, p.X(gx), p.Y(p.y_min) + font + 5, label, font, 0.5);
  }
  for (double gy = p.y_min; gy <= p.y_max + 1e-9; gy += y_step) {
    cairo_set_source_rgb(cr, 0.88, 0.88, 0.88);
    cairo_move_to(cr, p.X(p.x_min), p.Y(gy));
    cairo_line_to(cr, p.X(p.x_max), p.Y(gy));
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.25, 0.25, 0.25);
    std::snprintf(label, sizeof label, format, std::abs(gy) < 1e-12 ? 0.0 : gy);
    // y labels end 6 px left of the frame and are lowered a third of the font size to sit centred
    // on their line.
    Text(cr, p.X(p.x_min) - 6, p.Y(gy) + font / 3, label, font, 1.0);
  }
  // The zero lines, darker.
  cairo_set_source_rgb(cr, 0.45, 0.45, 0.45);
  cairo_move_to(cr, p.X(0), p.Y(p.y_min));
  cairo_line_to(cr, p.X(0), p.Y(p.y_max));
  cairo_move_to(cr, p.X(p.x_min), p.Y(0));
  cairo_line_to(cr, p.X(p.x_max), p.Y(0));
  cairo_stroke(cr);
  // Identity, for reference.
  const double dash[] = {6.0, 5.0};
  cairo_set_dash(cr, dash, 2, 0);
  cairo_set_source_rgb(cr, 0.6, 0.6, 0.6);
  // The identity line runs only where both ranges overlap. In kMain that is from max(−0.25, −0.5)
  // = −0.25 to min(1.5, 2.4) = 1.5.
  cairo_move_to(cr, p.X(std::max(p.x_min, p.y_min)), p.Y(std::max(p.x_min, p.y_min)));
  cairo_line_to(cr, p.X(std::min(p.x_max, p.y_max)), p.Y(std::min(p.x_max, p.y_max)));
  cairo_stroke(cr);
  // The dash pattern is reset so that later strokes, including the frame, are solid.
  cairo_set_dash(cr, nullptr, 0, 0);
  cairo_set_source_rgb(cr, 0.35, 0.35, 0.35);
  cairo_rectangle(cr, p.left, p.top, p.right - p.left, p.bottom - p.top);
  cairo_stroke(cr);
}

// The axis titles and the headline belong to the main plot. The inset gets only a caption just
// above its top edge.
void Titles(cairo_t* cr) {
  const Plot& p = kMain;
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  Text(cr, (p.left + p.right) / 2, kHeight - 22, "input value (1.0 = nominal full scale)", 15, 0.5);
  cairo_save(cr);
  // The y-axis title is rotated a quarter turn about a point 26 px from the left edge.
  // cairo_restore then removes both the transform and the rotation.
  cairo_translate(cr, 26, (p.top + p.bottom) / 2);
  cairo_rotate(cr, -M_PI / 2);
  Text(cr, 0, 0, "output value", 15, 0.5);
  cairo_restore(cr);
  Text(cr, p.left, 36, "Tovrangel: extended BT.709 to extended sRGB, per component, no clipping", 19);
  Text(cr, kInset.left, kInset.top - 8, "around zero, where the curves change segment", 12.5);
}

// Draws a curve sample by sample; a jump (the BT.709 step at +-b) lifts the pen.
void Curve(cairo_t* cr, const Plot& p, const std::function<double(double)>& f, Colour colour) {
  // The clip keeps values beyond the plot's y range from spilling out of its frame. save/restore
  // drop the clip, the colour and the 2.4 px width afterwards.
  cairo_save(cr);
  cairo_rectangle(cr, p.left, p.top, p.right - p.left, p.bottom - p.top);
  cairo_clip(cr);
  cairo_set_source_rgb(cr, colour.r, colour.g, colour.b);
  cairo_set_line_width(cr, 2.4);
  constexpr int kSteps = 4000;
  cairo_move_to(cr, p.X(p.x_min), p.Y(f(p.x_min)));
  for (int i = 1; i <= kSteps; ++i) {
    // Each x is computed from i rather than accumulated, so the last sample falls exactly on
    // x_max. The step is 1.75 / 4000 ≈ 0.00044 in kMain and 0.2 / 4000 = 0.00005 in the inset.
    const double x = p.x_min + (p.x_max - p.x_min) * i / kSteps;
    cairo_line_to(cr, p.X(x), p.Y(f(x)));
  }
  cairo_stroke(cr);
  cairo_restore(cr);
}

// Draws a dot of radius 4 px in the curve's colour at the value point. Its label is placed dx, dy
// pixels from that point, in dark grey.
void Mark(cairo_t* cr, const Plot& p, double x, double y, Colour colour, const std::string& label, double dx,
          double dy) {
  cairo_set_source_rgb(cr, colour.r, colour.g, colour.b);
  cairo_arc(cr, p.X(x), p.Y(y), 4, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  Text(cr, p.X(x) + dx, p.Y(y) + dy, label, 12);
}

void Legend(cairo_t* cr) {
  const struct {
    Colour colour;
    const char* text;
  } entries[] = {
      {kVideoColour, "inverse BT.709 (xvYCC extended): video code value to linear light"},
      {kSrgbColour, "sRGB (mirrored below zero): linear light to sRGB code value"},
      {kFilterColour, "the filter: BT.709 code value to sRGB code value (composition)"},
      {{0.6, 0.6, 0.6}, "identity"},
  };
  // The panel starts at kMain.X(−0.2) = 118 px. It is 520 px wide and 4 × 22 + 12 = 100 px tall,
  // one 22 px row per entry, and 92% opaque so the grid shows faintly through it.
  const double x = kMain.X(-0.2), y0 = kMain.top + 22;
  cairo_set_source_rgba(cr, 1, 1, 1, 0.92);
  cairo_rectangle(cr, x - 10, y0 - 16, 520, 4 * 22 + 12);
  cairo_fill(cr);
  for (int i = 0; i < 4; ++i) {
    const double y = y0 + 22 * i;
    cairo_set_source_rgb(cr, entries[i].colour.r, entries[i].colour.g, entries[i].colour.b);
    cairo_set_line_width(cr, 3);
    cairo_move_to(cr, x, y - 4);
    cairo_line_to(cr, x + 34, y - 4);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    Text(cr, x + 44, y, entries[i].text, 13.5);
  }
}

// cairo's PNG stream callback. Exceptions cannot cross cairo's C code, so a failed Write is
// returned as CAIRO_STATUS_WRITE_ERROR, which makes cairo_surface_write_to_png_stream fail.
cairo_status_t WriteToOutput(void* closure, const unsigned char* data, unsigned int length) {
  try {
    static_cast<OutputFile*>(closure)->Write(data, length);
    return CAIRO_STATUS_SUCCESS;
  } catch (const std::exception&) {
    return CAIRO_STATUS_WRITE_ERROR;
  }
}

}  // namespace

// The surface and the context are held by unique_ptrs with cairo's destroy functions, so a throw
// anywhere below still releases them.
void WriteCurvesPlot(const std::string& path) {
  const std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight), cairo_surface_destroy);
  const std::unique_ptr<cairo_t, decltype(&cairo_destroy)> context(cairo_create(surface.get()), cairo_destroy);
  cairo_t* cr = context.get();
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  // The face must be selected before the first Text call, because Text measures widths with it.
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);

  const double b = DecodeBreakpoint();
  const std::function<double(double)> video = [b](double x) { return VideoToLinear(x, b); };
  const std::function<double(double)> srgb = [](double x) { return LinearToSrgb(x); };
  const std::function<double(double)> filter = [b](double x) { return LinearToSrgb(VideoToLinear(x, b)); };
  // Where the composition changes segment: at +-b, and where decoded light
  // reaches the sRGB breakpoint.
  const double srgb_knee = kSrgbLinearBreakpoint / kVideoSlopeReciprocal;

  Grid(cr, kMain, 0.25, 0.25, "%.2f", 13);
  Titles(cr);
  Grid(cr, kInset, 0.05, 0.08, "%.2f", 11);
  // Every curve is drawn on both plots, each clipped to its own rectangle.
  for (const Plot* p : {&kMain, &kInset}) {
    Curve(cr, *p, video, kVideoColour);
    Curve(cr, *p, srgb, kSrgbColour);
    Curve(cr, *p, filter, kFilterColour);
  }
  char label[64];
  std::snprintf(label, sizeof label, "b = %.5f", b);
  // All breakpoint dots go on the inset, where ±b and ±0.0031308 are far enough apart to tell
  // apart.
  Mark(cr, kInset, b, video(b), kVideoColour, label, -40, 18);
  Mark(cr, kInset, -b, video(-b), kVideoColour, "\u2212b", -6, -10);
  Mark(cr, kInset, kSrgbLinearBreakpoint, srgb(kSrgbLinearBreakpoint), kSrgbColour, "0.0031308", 7, 10);
  Mark(cr, kInset, -kSrgbLinearBreakpoint, srgb(-kSrgbLinearBreakpoint), kSrgbColour, "\u22120.0031308", -76, 2);
  // The composition's segment changes are marked with bare dots, since its points share x values
  // with the marks above.
  for (double x : {b, -b, srgb_knee, -srgb_knee}) {
    Mark(cr, kInset, x, filter(x), kFilterColour, "", 0, 0);
  }
  Legend(cr);

  // Flushes pending drawing into the image before cairo reads its pixels to encode them.
  cairo_surface_flush(surface.get());
  OutputFile out(path);
  if (cairo_surface_write_to_png_stream(surface.get(), WriteToOutput, &out) != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error("cannot write '" + path + "'");
  }
  // This is reached only when cairo reported success.
  out.Commit();
}

}  // namespace tovrangel::tool
