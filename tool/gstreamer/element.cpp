/*
 * GStreamer video filter element that converts raw frames in place of format and size, sending the
 * same format out as comes in. TransformCaps drops colorimetry and siting, so any declared colour
 * negotiates, and FixateCaps then fills in the output's from the input's. SetInfo checks the pair
 * with Mismatch and builds a FrameConversion. TransformFrame runs that conversion on a ThreadPool
 * sized by n-threads. State lives on the heap beside the GObject: it is made in init and deleted
 * in Finalize. The sink pad's probe tells of refused caps once per distinct text, and Stop logs
 * clipping and clears the per-stream state.
 */
#include "tool/gstreamer/element.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tool/gstreamer/colorimetry.h"
#include "tool/gstreamer/frame_conversion.h"
#include "tool/gstreamer/video_formats.h"

GST_DEBUG_CATEGORY_STATIC(tovrangel_debug);
#define GST_CAT_DEFAULT tovrangel_debug

namespace {

using tovrangel::tool::ElementFormatList;
using tovrangel::tool::FindElementFormat;
using tovrangel::tool::FrameConversion;
using tovrangel::tool::Planes;
using tovrangel::tool::ThreadPool;

// The upper bound of the n-threads property, and of the count that EveryCore returns.
constexpr guint kMaxThreads = 1024;

// What the element keeps beside its GObject: the negotiated format's
// conversion and the threads it runs on.
struct State {
  // Set from the application's thread while the streaming thread reads it, since the property may
  // change while playing.
  std::atomic<guint> n_threads{0};  // 0: every core
  // Rebuilt by TransformFrame whenever the wanted thread count differs from the pool's.
  std::unique_ptr<ThreadPool> pool;
  // Null until SetInfo succeeds, and reset by every SetInfo and Stop.
  std::unique_ptr<FrameConversion> conversion;
  // TellRefused writes refused from the streaming thread while Stop clears it, so both take this
  // lock.
  std::mutex refused_mutex;
  std::string refused;  // the caps last refused in words, told once however often they come
};

// Every core this process may run on (`taskset -c 0` means one).
int EveryCore() {
  cpu_set_t cores;
  // This counts the cores that the affinity mask allows. If the call fails, hardware_concurrency
  // is used, and the clamp still gives at least one. For example, taskset -c 0,2 gives 2.
  int count = ::sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 0;
  if (count <= 0) count = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(count, 1, static_cast<int>(kMaxThreads));
}

// Turns whatever was thrown into words for an element error. Out-of-memory gets fixed wording.
std::string Message(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::bad_alloc&) {
    return "memory ran out";
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an unknown error";
  }
}

std::string CapsText(GstCaps* caps) {
  gchar* text = gst_caps_to_string(caps);
  std::string s = text != nullptr ? text : "";
  g_free(text);
  return s;
}

// The formats that `caps` name, or the caps themselves where they name none
// or are not frames in memory (GPU memory, another media type).
std::string Formats(GstCaps* caps) {
  std::string names;
  // One structure that is not raw video in system memory with a format makes the whole caps text
  // the answer. Otherwise the formats are joined with commas.
  for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
    const GValue* format = gst_structure_get_value(gst_caps_get_structure(caps, i), "format");
    const bool in_memory =
        gst_caps_features_is_equal(gst_caps_get_features(caps, i), GST_CAPS_FEATURES_MEMORY_SYSTEM_MEMORY);
    if (format == nullptr || !in_memory || !gst_structure_has_name(gst_caps_get_structure(caps, i), "video/x-raw")) {
      return CapsText(caps);
    }
    gchar* text = gst_value_serialize(format);
    names += (names.empty() ? "" : ", ") + std::string(text != nullptr ? text : "");
    g_free(text);
  }
  return names;
}

}  // namespace

// parent must stay the first member, for GObject's casts to work.
struct _GstTovrangel {
  GstVideoFilter parent;
  State* state;
};

// Also defines gst_tovrangel_parent_class, which FixateCaps and Finalize chain to.
G_DEFINE_TYPE(GstTovrangel, gst_tovrangel, GST_TYPE_VIDEO_FILTER)
GST_ELEMENT_REGISTER_DEFINE(tovrangel, "tovrangel", GST_RANK_NONE, GST_TYPE_TOVRANGEL)

namespace {

// Property ids start at 1, since GObject reserves 0.
enum { kPropNThreads = 1 };

// Built from the same format list that the refusal messages print. Any positive size and any frame
// rate are accepted.
GstCaps* TemplateCaps() {
  const std::string caps = "video/x-raw, format=(string)" + ElementFormatList() +
                           ", width=(int)[ 1, max ], height=(int)[ 1, max ], framerate=(fraction)[ 0/1, max ]";
  return gst_caps_from_string(caps.c_str());
}

// Caps that the element cannot take are refused by its pad before any code
// of its own sees them; a peer that sends them (having asked nothing, as
// rawvideoparse does) is told in words first, and the stream ends as it would.
GstPadProbeReturn TellRefused(GstPad* pad, GstPadProbeInfo* info, gpointer element) {
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  // Every event passes with OK. The probe only speaks, and the pad still refuses as it would have.
  if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
  GstCaps* caps = nullptr;
  gst_event_parse_caps(event, &caps);
  // This returns a new reference, which is dropped after the check. The event's own caps are
  // borrowed and not released.
  GstCaps* ours = gst_pad_get_pad_template_caps(pad);
  if (!gst_caps_can_intersect(caps, ours)) {
    State& state = *GST_TOVRANGEL(element)->state;
    const std::string text = Formats(caps);
    std::lock_guard lock(state.refused_mutex);
    // The same refused caps arriving again are not told again until Stop clears the text.
    if (text != state.refused) {
      state.refused = text;
      GST_ELEMENT_ERROR(element, CORE, NEGOTIATION,
                        ("tovrangel cannot take %s: it takes raw frames of %s (put videoconvert before it)",
                         text.c_str(), ElementFormatList().c_str()),
                        (nullptr));
    }
  }
  gst_caps_unref(ours);
  return GST_PAD_PROBE_OK;
}

// Any colorimetry and siting in; what comes out is set at fixation.
GstCaps* TransformCaps(GstBaseTransform*, GstPadDirection, GstCaps* caps, GstCaps* filter) {
  // Each structure is copied without colorimetry and chroma-site, keeping its features. Any colour
  // then matches in either direction until fixation.
  GstCaps* result = gst_caps_new_empty();
  for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
    GstStructure* s = gst_structure_copy(gst_caps_get_structure(caps, i));
    gst_structure_remove_fields(s, "colorimetry", "chroma-site", nullptr);
    result = gst_caps_merge_structure_full(result, s, gst_caps_features_copy(gst_caps_get_features(caps, i)));
  }
  if (filter != nullptr) {
    // The intersect mode keeps the filter's order of preference first.
    GstCaps* both = gst_caps_intersect_full(filter, result, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(result);
    result = both;
  }
  return result;
}

// The output's colorimetry and siting follow from the input's.
GstCaps* FixateCaps(GstBaseTransform* trans, GstPadDirection direction, GstCaps* caps, GstCaps* othercaps) {
  // The parent fixates first. Only sink-to-source fixation with readable input caps gets the
  // computed colorimetry, set on the first structure, since fixated caps hold one.
  othercaps = GST_BASE_TRANSFORM_CLASS(gst_tovrangel_parent_class)->fixate_caps(trans, direction, caps, othercaps);
  GstVideoInfo in;
  if (direction != GST_PAD_SINK || !gst_video_info_from_caps(&in, caps)) return othercaps;
  othercaps = gst_caps_make_writable(othercaps);
  GstStructure* s = gst_caps_get_structure(othercaps, 0);
  const GstVideoColorimetry colorimetry = tovrangel::tool::OutputColorimetry(in);
  gchar* text = gst_video_colorimetry_to_string(&colorimetry);
  gst_structure_set(s, "colorimetry", G_TYPE_STRING, text, nullptr);
  g_free(text);
  const GstVideoChromaSite site = tovrangel::tool::OutputChromaSite(in);
  if (site != GST_VIDEO_CHROMA_SITE_UNKNOWN) {
    text = gst_video_chroma_site_to_string(site);
    gst_structure_set(s, "chroma-site", G_TYPE_STRING, text, nullptr);
    g_free(text);
  }
  return othercaps;
}

// Why frames of `in` cannot become `out`, or "" when they can.
std::string Mismatch(const GstVideoInfo& in, const GstVideoInfo& out) {
  if (FindElementFormat(GST_VIDEO_INFO_FORMAT(&in)) == nullptr) {
    return std::string("tovrangel cannot take ") + gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&in)) +
           " frames: it takes " + ElementFormatList();
  }
  // Output format and size must equal the input's, because the conversion writes the frames it
  // reads unchanged in layout.
  if (GST_VIDEO_INFO_FORMAT(&out) != GST_VIDEO_INFO_FORMAT(&in) || out.width != in.width || out.height != in.height) {
    return "tovrangel writes frames of the format and size it reads";
  }
  // Alternate mode, one field a buffer, falls to the default and is refused.
  switch (GST_VIDEO_INFO_INTERLACE_MODE(&in)) {
    case GST_VIDEO_INTERLACE_MODE_PROGRESSIVE:
    case GST_VIDEO_INTERLACE_MODE_INTERLEAVED:
    case GST_VIDEO_INTERLACE_MODE_MIXED: break;
    default: return "tovrangel takes fields interleaved in frames, not one field a buffer";
  }
  const GstVideoColorimetry expected = tovrangel::tool::OutputColorimetry(in);
  // Siting is compared only for subsampled Y'CbCr. For example, a downstream capsfilter asking for
  // full-range Y'CbCr fails the colorimetry test, and both strings are named.
  if (!gst_video_colorimetry_is_equal(&out.colorimetry, &expected) ||
      (!GST_VIDEO_INFO_IS_RGB(&in) && out.chroma_site != tovrangel::tool::OutputChromaSite(in) &&
       tovrangel::tool::OutputChromaSite(in) != GST_VIDEO_CHROMA_SITE_UNKNOWN)) {
    gchar* asked = gst_video_colorimetry_to_string(&out.colorimetry);
    gchar* written = gst_video_colorimetry_to_string(&expected);
    std::string text = std::string("downstream asks for colorimetry ") + (asked ? asked : "unknown") +
                       ", and tovrangel writes " + (written ? written : "unknown") +
                       " (sRGB's transfer, Y'CbCr at limited range, colour differences sited left)";
    g_free(asked);
    g_free(written);
    return text;
  }
  return "";
}

gboolean SetInfo(GstVideoFilter* filter, GstCaps*, GstVideoInfo* in, GstCaps*, GstVideoInfo* out) {
  State& state = *GST_TOVRANGEL(filter)->state;
  // Reset first, so that a refused renegotiation keeps no conversion built for the old caps.
  state.conversion.reset();
  std::string error = Mismatch(*in, *out);
  if (error.empty()) {
    try {
      // The first check in Mismatch has already ensured that the lookup finds the format.
      const AVPixelFormat format = FindElementFormat(GST_VIDEO_INFO_FORMAT(in))->av;
      // ColourOf throws for a matrix with no weights. That throw becomes a negotiation error
      // below.
      state.conversion =
          std::make_unique<FrameConversion>(in->width, in->height, format, tovrangel::tool::ColourOf(*in));
    } catch (...) {
      error = Message(std::current_exception());
    }
  }
  if (!error.empty()) {
    GST_ELEMENT_ERROR(filter, CORE, NEGOTIATION, ("%s", error.c_str()), (nullptr));
    return FALSE;
  }
  GST_DEBUG_OBJECT(filter, "converting %s %dx%d", gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(in)), in->width,
                   in->height);
  return TRUE;
}

// FFmpeg's planes of the frame: GStreamer's, but for the order of YV12's.
Planes PlanesOf(GstVideoFrame* frame) {
  const tovrangel::tool::ElementFormat* format = FindElementFormat(GST_VIDEO_FRAME_FORMAT(frame));
  Planes planes{};
  for (guint p = 0; p < GST_VIDEO_FRAME_N_PLANES(frame); ++p) {
    // YV12 stores V before U, so planes 1 and 2 trade places: p of 1 reads plane 2, and p of 2
    // reads plane 1. Plane 0 never moves.
    const guint from = format->chroma_planes_swapped && p > 0 ? 3 - p : p;
    planes.data[p] = static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(frame, from));
    planes.linesize[p] = GST_VIDEO_FRAME_PLANE_STRIDE(frame, from);
  }
  return planes;
}

GstFlowReturn TransformFrame(GstVideoFilter* filter, GstVideoFrame* in, GstVideoFrame* out) {
  State& state = *GST_TOVRANGEL(filter)->state;
  try {
    const guint asked = state.n_threads.load();
    // Read for every frame, so a change to n-threads while playing takes effect on the next frame.
    // With 0 on 8 allowed cores, the pool gets 8 threads.
    const int threads = asked == 0 ? EveryCore() : static_cast<int>(asked);
    if (!state.pool || state.pool->Threads() != threads) state.pool = std::make_unique<ThreadPool>(threads);
    state.conversion->Convert(PlanesOf(in), PlanesOf(out), GST_VIDEO_FRAME_IS_INTERLACED(in), *state.pool);
    return GST_FLOW_OK;
  } catch (...) {
    GST_ELEMENT_ERROR(filter, STREAM, FAILED, ("%s", Message(std::current_exception()).c_str()), (nullptr));
    return GST_FLOW_ERROR;
  }
}

gboolean Stop(GstBaseTransform* trans) {
  State& state = *GST_TOVRANGEL(trans)->state;
  // Clipping is only reported when a conversion was built and clipped something.
  if (state.conversion && state.conversion->Clipped() > 0) {
    GST_INFO_OBJECT(trans, "%" G_GINT64_FORMAT " samples lay beyond the output's codes and were clipped there",
                    static_cast<gint64>(state.conversion->Clipped()));
  }
  state.conversion.reset();
  state.pool.reset();
  // Locked because the sink pad's probe may still be writing refused.
  std::lock_guard lock(state.refused_mutex);
  state.refused.clear();
  return TRUE;
}

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
  if (id != kPropNThreads) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    return;
  }
  // The param spec bounds the value to 0 through kMaxThreads.
  GST_TOVRANGEL(object)->state->n_threads = g_value_get_uint(value);
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* spec) {
  if (id != kPropNThreads) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    return;
  }
  g_value_set_uint(value, GST_TOVRANGEL(object)->state->n_threads.load());
}

void Finalize(GObject* object) {
  // State goes first, while the instance is still whole. Then the parent finalizes.
  delete GST_TOVRANGEL(object)->state;
  G_OBJECT_CLASS(gst_tovrangel_parent_class)->finalize(object);
}

}  // namespace

static void gst_tovrangel_class_init(GstTovrangelClass* klass) {
  GST_DEBUG_CATEGORY_INIT(tovrangel_debug, "tovrangel", 0, "the Tovrangel filter's curves");
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  object_class->set_property = SetProperty;
  object_class->get_property = GetProperty;
  object_class->finalize = Finalize;
  g_object_class_install_property(
      object_class, kPropNThreads,
      g_param_spec_uint(
          "n-threads", "Threads", "Threads to convert with, 0 for every core this process may run on", 0, kMaxThreads,
          0, static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING)));

  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  gst_element_class_set_static_metadata(
      element_class, "Tovrangel", "Filter/Effect/Video",
      "Undoes the ITU-R BT.709 transfer curve and applies sRGB's, both extended to negative values as xvYCC does: "
      "the Tovrangel filter's curves, unclipped, each sample rounded once; the same format out as in",
      "Tovrangel");
  // Both pads share the template caps. Each template keeps its own reference, so ours is dropped
  // afterwards.
  GstCaps* caps = TemplateCaps();
  gst_element_class_add_pad_template(element_class, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, caps));
  gst_element_class_add_pad_template(element_class, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
  gst_caps_unref(caps);

  GstBaseTransformClass* transform_class = GST_BASE_TRANSFORM_CLASS(klass);
  transform_class->transform_caps = TransformCaps;
  transform_class->fixate_caps = FixateCaps;
  transform_class->stop = Stop;
  GstVideoFilterClass* filter_class = GST_VIDEO_FILTER_CLASS(klass);
  filter_class->set_info = SetInfo;
  filter_class->transform_frame = TransformFrame;
}

static void gst_tovrangel_init(GstTovrangel* self) {
  self->state = new State;
  // Watches the sink pad's downstream events, with the element itself passed as the probe's data.
  gst_pad_add_probe(GST_BASE_TRANSFORM_SINK_PAD(self), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, TellRefused, self, nullptr);
}
