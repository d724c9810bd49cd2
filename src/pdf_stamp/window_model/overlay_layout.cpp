/*
 * Turns the job form into the preview's overlays for one page, then turns each overlay into a
 * device-pixel image for the canvas. layout_preview_overlays reads the shared drawing values once
 * and lays out the seam strip, the complete stamps and then the signatures, using the job's own
 * sizing and placement functions; images come through the caller's OverlayImageCache or a
 * temporary one. overlay_for_canvas maps an overlay's page-point rectangle onto whole device
 * pixels, resamples the image to that size and fades the edge pixels that are only partly covered.
 * The remaining functions serve dragging, wheel resizing, tags and page-range edits.
 */
#include "pdf_stamp/window_model/overlay_layout.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <vips/vips8>

#include "pdf_stamp/common/number_text.h"
#include "pdf_stamp/common/unicode_text.h"
#include "pdf_stamp/common/vips_runtime.h"
#include "pdf_stamp/core/page_range.h"
#include "pdf_stamp/core/seam_groups.h"
#include "pdf_stamp/core/stamp_options.h"
#include "pdf_stamp/stores/store_files.h"

namespace pdf_stamp::window_model {

namespace {

using vips::VImage;

// An empty path, or one whose status cannot be read, counts as no file. The error_code overload
// keeps this check from throwing, and directories fail too.
bool names_file(const std::filesystem::path& path) {
  std::error_code error;
  return !path.empty() && std::filesystem::is_regular_file(path, error);
}

// binary_search gives a correct answer only when `pages` is sorted ascending.
bool contains(const std::vector<int>& pages, int page) {
  return std::binary_search(pages.begin(), pages.end(), page);
}

// The common values every overlay needs.
struct DrawingValues {
  double opacity = 1.0;
  double rotation = 0.0;
  double margin_pt = 0.0;
  // A width that is no number leaves out only what it sizes: the form's
  // complete stamp, or the seam strip.
  std::optional<double> normal_width;
  std::optional<double> seam_width;
  SizeMode size_mode;
};

// Returns nothing when opacity, rotation, margin or size mode is unreadable, because every overlay
// needs those four, so the whole layout is skipped. The two widths stay optional and drop only
// their own layer. Opacity is a percentage (80 becomes 0.8), and the margin is converted from
// millimetres to points.
std::optional<DrawingValues> drawing_values(const JobFormState& state) {
  const auto opacity = parse_form_number(state.opacity);
  const auto rotation = parse_form_number(state.rotation);
  const auto margin = parse_form_number(state.margin);
  const auto size_mode = find_label_value(SIZE_MODES, state.size_mode);
  if (!opacity || !rotation || !margin || !size_mode) return std::nullopt;
  return DrawingValues{*opacity / 100.0,
                       *rotation,
                       *margin * MM_TO_PT,
                       parse_form_number(state.normal_width),
                       parse_form_number(state.seam_width),
                       *size_mode};
}

// Size and place an image the way the engine places complete stamps and
// signatures.
RectPt normal_rect(const PageGeometry& page, const DrawingValues& values, double width_value,
                   double aspect_ratio, const Position& position, std::optional<double> x_ratio,
                   std::optional<double> y_ratio) {
  // The width value is read according to the size mode against the page width. _fit_on_page then
  // turns it and the image's aspect ratio into a size within the page and margin.
  const double requested = _resolve_width(width_value, values.size_mode, page.width_pt);
  const SizePt size =
      _fit_on_page(requested, aspect_ratio, page.width_pt, page.height_pt, values.margin_pt);
  // Custom coordinates are used only when both ratios are set; with one alone the named position
  // applies.
  const PointPt corner =
      x_ratio && y_ratio
          ? _custom_coordinates(*x_ratio, *y_ratio, page.width_pt, page.height_pt, size.width,
                                size.height, values.margin_pt)
          : _normal_coordinates(position, page.width_pt, page.height_pt, size.width,
                                size.height, values.margin_pt);
  // The corner's y is measured from the page bottom, as the top and bottom conversion in
  // overlay_for_canvas shows.
  return {corner.x, corner.y, size.width, size.height};
}

// The seam strip and the complete stamps; a refusal ends them, keeping what
// was laid out before it.
void layout_stamp_layers(const JobFormState& state, const DrawingValues& values,
                         const PageGeometry& page, int page_index, OverlayImageCache& cache,
                         std::vector<PreviewOverlay>& overlays) {
  // With no image file there is no seam strip and no complete stamp, but signatures are laid out
  // separately and still appear.
  const std::filesystem::path image = form_path(state.image);
  if (!names_file(image)) return;
  // One try covers both layers. A StampError or UnknownLabelError from anywhere in it ends the
  // layout here, so a seam strip already pushed stays while the complete stamps after the failure
  // are dropped.
  try {
    const SharedImage shared_artwork = cache.prepared(image, values.opacity, values.rotation);
    const RgbaImage& artwork = *shared_artwork;
    // An effective count of 0 means unknown; _parse_preview_page_range then falls back to
    // page_count.
    const int page_count = state.preview_page_count;
    const int effective = state.preview_effective_page_count;

    if (state.seam_enabled && values.seam_width) {
      // Each group's seal is cut into its own pages' strips, as the job does.
      std::vector<int> seam_pages =
          _parse_preview_page_range(state.seam_pages, page_count, effective);
      if (state.seam_double_sided) seam_pages = _front_pages(seam_pages);
      // Each slot ties a seam page to its group's size and its strip index within that group. The
      // previewed page looks up its own slot, and a page without one gets no strip.
      const std::vector<SeamStrip> slots =
          _seam_strips(seam_pages, parse_seam_group_size(state.seam_group_max_pages));
      const auto found = std::find_if(slots.begin(), slots.end(),
                                      [page_index](const SeamStrip& slot) { return slot.page == page_index; });
      if (found != slots.end()) {
        // Strips are cut per group size, so groups of equal size share one cached cut of the same
        // artwork, and found->strip indexes into that cut.
        const auto strips = cache.strips(shared_artwork, found->group_size, state.reverse);
        const SharedImage& strip = (*strips)[static_cast<std::size_t>(found->strip)];
        SeamStripInput input;
        input.seal_width_px = artwork.width;
        input.strip_width_px = strip->width;
        input.strip_height_px = strip->height;
        input.page_width = page.width_pt;
        input.page_height = page.height_pt;
        input.margin = values.margin_pt;
        input.seam_width_value = *values.seam_width;
        input.size_mode = values.size_mode;
        input.seam_side = label_value(SEAM_SIDES, state.seam_side);
        input.seam_vertical_position = label_value(VERTICAL_POSITIONS, state.vertical_position);
        input.custom_seam_y_ratio = state.custom_seam_y_ratio;
        // A strip the margins leave no size for is not shown; the job refuses it.
        const RectPt rect = seam_strip_placement(input, false);
        if (rect.width > 0.0 && rect.height > 0.0) {
          const OverlayTarget target{OverlayKind::SeamStrip, std::nullopt};
          overlays.push_back({overlay_tag(target), target, rect, strip});
        }
      }
    }

    // Complete stamps show when the form lists placements, or, when it lists none, when its single
    // width is readable. This condition is what makes the dereference of normal_width below valid.
    if (state.normal_enabled && (!state.normal_placements.empty() || values.normal_width)) {
      std::vector<NormalStampPlacement> placements = state.normal_placements;
      // With no listed placements, the form's own fields make one stamp whose target has no index
      // and takes the plain stamp tag. Listed placements keep their list index in the target and
      // the tag.
      const bool single = placements.empty();
      if (single) {
        NormalStampPlacement form_stamp;
        form_stamp.page_range = state.normal_pages;
        form_stamp.width_value = *values.normal_width;
        form_stamp.position = label_value(NORMAL_POSITIONS, state.normal_position);
        if (state.custom_stamp_position) {
          form_stamp.custom_x_ratio = state.custom_stamp_position->x_ratio;
          form_stamp.custom_y_ratio = state.custom_stamp_position->y_ratio;
        }
        placements.push_back(std::move(form_stamp));
      }
      for (std::size_t i = 0; i < placements.size(); ++i) {
        const NormalStampPlacement& placement = placements[i];
        // Each placement has its own page range; a page outside it skips only that placement.
        if (!contains(_parse_preview_page_range(placement.page_range, page_count, effective),
                      page_index)) {
          continue;
        }
        const OverlayTarget target{OverlayKind::CompleteStamp,
                                   single ? std::nullopt : std::optional<int>(int(i))};
        overlays.push_back({overlay_tag(target), target,
                            normal_rect(page, values, placement.width_value,
                                        artwork.aspect_ratio(), placement.position,
                                        placement.custom_x_ratio, placement.custom_y_ratio),
                            shared_artwork});
      }
    }
  } catch (const StampError&) {
  } catch (const UnknownLabelError&) {
  }
}

// Each signature has its own try, so a StampError from one skips only that signature. All
// signatures use the form's opacity and rotation.
void layout_signatures(const JobFormState& state, const DrawingValues& values,
                       const PageGeometry& page, int page_index, OverlayImageCache& cache,
                       std::vector<PreviewOverlay>& overlays) {
  for (std::size_t i = 0; i < state.signature_placements.size(); ++i) {
    const SignaturePlacement& placement = state.signature_placements[i];
    try {
      if (!contains(_parse_preview_page_range(placement.page_range, state.preview_page_count,
                                              state.preview_effective_page_count),
                    page_index) ||
          !names_file(placement.image_path)) {
        continue;
      }
      SharedImage image = cache.prepared(placement.image_path, values.opacity, values.rotation);
      const RectPt rect =
          normal_rect(page, values, placement.width_value, image->aspect_ratio(),
                      placement.position, placement.custom_x_ratio, placement.custom_y_ratio);
      // Signatures always carry their list index, which makes each tag distinct.
      const OverlayTarget target{OverlayKind::Signature, static_cast<int>(i)};
      overlays.push_back({overlay_tag(target), target, rect, std::move(image)});
    } catch (const StampError&) {
    }
  }
}

// A vips view of the raster's pixels; valid while `image` lives unchanged.
VImage view_of(const RgbaImage& image) {
  // vips reads the raster's own buffer without copying it, hence the const_cast. The view and
  // everything built from it must not outlive `image`, which is why _resample_overlay keeps
  // `premultiplied` alive until it copies the result out.
  return VImage::new_from_memory(const_cast<std::uint8_t*>(image.pixels.data()),
                                 image.pixels.size(), image.width, image.height, 4,
                                 VIPS_FORMAT_UCHAR);
}

// Colour times alpha, in 8 bits, rounded.
RgbaImage premultiply(const RgbaImage& image) {
  // Opaque pixels are skipped because they would not change. For example, colour 200 at alpha 128
  // gives (200·128+127)/255 = 100.
  RgbaImage out = image;
  for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
    const unsigned alpha = out.pixels[i + 3];
    if (alpha == 255) continue;
    for (std::size_t c = 0; c < 3; ++c) {
      out.pixels[i + c] = static_cast<std::uint8_t>((out.pixels[i + c] * alpha + 127) / 255);
    }
  }
  return out;
}

// Back to straight alpha; a filter's overshoot is limited to full colour.
void unpremultiply(RgbaImage& image) {
  // Inverts premultiply with rounding: 100 at alpha 128 gives (25500+64)/128 = 199, so a round
  // trip can lose a step. A fully transparent pixel gets colour 0, and filter ringing above 255 is
  // capped.
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    const unsigned alpha = image.pixels[i + 3];
    if (alpha == 255) continue;
    for (std::size_t c = 0; c < 3; ++c) {
      const unsigned value =
          alpha == 0 ? 0u : (image.pixels[i + c] * 255u + alpha / 2) / alpha;
      image.pixels[i + c] = static_cast<std::uint8_t>(std::min(value, 255u));
    }
  }
}

// Accepts only a non-empty run of digits that fills the whole text. from_chars for int also reads
// a leading minus, which the negative check rejects, and an overflowing value fails through error.
std::optional<int> read_index(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  int value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size() || value < 0) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

// The seam strip and the form's single stamp get fixed tags. Listed stamps and signatures get a
// prefix plus their index, which parse_overlay_tag reads back.
std::string overlay_tag(const OverlayTarget& target) {
  switch (target.kind) {
    case OverlayKind::SeamStrip:
      return std::string(SEAM_OVERLAY_TAG);
    case OverlayKind::CompleteStamp:
      return target.index ? std::string(STAMP_OVERLAY_PREFIX) + std::to_string(*target.index)
                          : std::string(STAMP_OVERLAY_TAG);
    case OverlayKind::Signature:
      return std::string(SIGNATURE_OVERLAY_PREFIX) + std::to_string(target.index.value_or(0));
  }
  // Reached only for a kind value outside the enumeration.
  return {};
}

// Inverse of overlay_tag. A prefix followed by anything other than plain digits, such as "2x", an
// empty index or a minus sign, is no tag.
std::optional<OverlayTarget> parse_overlay_tag(std::string_view tag) {
  if (tag == SEAM_OVERLAY_TAG) return OverlayTarget{OverlayKind::SeamStrip, std::nullopt};
  if (tag == STAMP_OVERLAY_TAG) return OverlayTarget{OverlayKind::CompleteStamp, std::nullopt};
  if (tag.starts_with(STAMP_OVERLAY_PREFIX)) {
    if (auto index = read_index(tag.substr(STAMP_OVERLAY_PREFIX.size()))) {
      return OverlayTarget{OverlayKind::CompleteStamp, index};
    }
  } else if (tag.starts_with(SIGNATURE_OVERLAY_PREFIX)) {
    if (auto index = read_index(tag.substr(SIGNATURE_OVERLAY_PREFIX.size()))) {
      return OverlayTarget{OverlayKind::Signature, index};
    }
  }
  return std::nullopt;
}

// An effective count of 0 stands for unknown and is replaced by the full page count.
std::vector<int> _parse_preview_page_range(std::string_view value, int page_count,
                                           int effective_page_count) {
  return parse_stamp_page_range(value, page_count,
                                effective_page_count != 0 ? effective_page_count : page_count);
}

std::vector<PreviewOverlay> layout_preview_overlays(const JobFormState& state,
                                                    const PageGeometry& page, int page_index,
                                                    OverlayImageCache* cache) {
  std::vector<PreviewOverlay> overlays;
  // With no known page there is nothing to place.
  if (state.preview_page_count < 1) return overlays;
  const std::optional<DrawingValues> values = drawing_values(state);
  if (!values) return overlays;
  // Without a caller's cache, a temporary cache still shares one prepared image between the stamp
  // and any signature that uses the same file in this call.
  OverlayImageCache own_cache;
  OverlayImageCache& images = cache != nullptr ? *cache : own_cache;
  // The result keeps this order: seam strip, then complete stamps, then signatures.
  layout_stamp_layers(state, *values, page, page_index, images, overlays);
  layout_signatures(state, *values, page, page_index, images, overlays);
  return overlays;
}

// True only when every value the overlays read is usable, including both widths that layout alone
// treats as optional.
bool overlay_values_readable(const JobFormState& state) {
  const std::optional<DrawingValues> values = drawing_values(state);
  return values && values->normal_width && values->seam_width;
}

RgbaImage _resample_overlay(const RgbaImage& image, int width, int height) {
  ensure_vips_started();
  // A zero or negative size is raised to one pixel.
  width = std::max(width, 1);
  height = std::max(height, 1);
  // Filtered premultiplied, so that transparent pixels lend no colour to the
  // edges. Premultiplying in 8 bits keeps libvips on its vectorised 8-bit
  // path, several times faster than filtering floats; the rounding it costs
  // is invisible on screen.
  const RgbaImage premultiplied = premultiply(image);
  VImage scaled = view_of(premultiplied);
  // The factors are source size over target size per axis: 4000 px to 250 px gives 16 (a
  // reduction), and 100 px to 300 px gives 1/3 (an enlargement).
  const double factor_x = static_cast<double>(image.width) / width;
  const double factor_y = static_cast<double>(image.height) / height;
  const auto lanczos = [] { return VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3); };
  // The reduce path runs only when neither axis grows. If either axis grows, resize scales both
  // axes, with vscale setting the vertical scale apart from the horizontal one.
  if (factor_x >= 1.0 && factor_y >= 1.0) {
    // The filter's kernel grows with the factor, and libvips refuses a factor
    // beyond a few hundred: a large reduction first averages whole blocks,
    // leaving the filter at most MAX_FILTER_FACTOR to do.
    constexpr double MAX_FILTER_FACTOR = 4.0;
    // For example, a factor of 16 gives a block of 4, so shrink averages 4×4 blocks (4000 to 1000)
    // and Lanczos reduces the remaining factor of 4 (1000 to 250). A factor below 8 gives a block
    // of 1, and the filter works alone.
    const int block_x = std::max(1, static_cast<int>(factor_x / MAX_FILTER_FACTOR));
    const int block_y = std::max(1, static_cast<int>(factor_y / MAX_FILTER_FACTOR));
    if (block_x > 1 || block_y > 1) scaled = scaled.shrink(block_x, block_y);
    // The remaining factor is recomputed from the size shrink actually produced, not taken as
    // factor / block.
    scaled = scaled.reduce(static_cast<double>(scaled.width()) / width,
                           static_cast<double>(scaled.height()) / height, lanczos());
  } else {
    // resize takes scales, the reciprocals of the factors: a factor of 1/3 becomes a scale of 3.
    scaled = scaled.resize(1.0 / factor_x, lanczos()->set("vscale", 1.0 / factor_y));
  }
  // The filter's size can differ by a pixel from the one asked for; the edge
  // row or column is repeated or dropped.
  if (scaled.width() != width || scaled.height() != height) {
    // embed with extend-copy widens a short result by repeating its last row or column, and crop
    // drops any excess, leaving exactly width × height.
    scaled = scaled.embed(0, 0, std::max(width, scaled.width()), std::max(height, scaled.height()),
                          VImage::option()->set("extend", VIPS_EXTEND_COPY))
                 .crop(0, 0, width, height);
  }
  RgbaImage result;
  result.width = width;
  result.height = height;
  result.pixels.resize(static_cast<std::size_t>(width) * height * 4);
  std::size_t size = 0;
  // The result is cast back to 8-bit in case the filters produced another format. write_to_memory
  // returns a GLib allocation, hence the g_free after copying exactly width·height·4 bytes.
  void* memory = scaled.cast(VIPS_FORMAT_UCHAR).write_to_memory(&size);
  std::copy_n(static_cast<const std::uint8_t*>(memory), result.pixels.size(),
              result.pixels.begin());
  g_free(memory);
  // Undoing the premultiplication returns straight alpha, like the input.
  unpremultiply(result);
  return result;
}

// Only a flattened preview sets flattened_dpi, taken from a default StampOptions. Without it,
// overlay_for_canvas snaps the edges outward to whole pixels.
CanvasDrawing canvas_drawing(bool flattened, double device_pixel_ratio) {
  CanvasDrawing drawing;
  drawing.device_pixel_ratio = device_pixel_ratio;
  if (flattened) drawing.flattened_dpi = StampOptions{}.raster_dpi;
  return drawing;
}

CanvasOverlay overlay_for_canvas(const PreviewOverlay& overlay, const PreviewTransform& transform,
                                 const CanvasDrawing& drawing, OverlayImageCache* cache) {
  // A ratio of zero or less is treated as 1.
  const double ratio = drawing.device_pixel_ratio > 0.0 ? drawing.device_pixel_ratio : 1.0;
  CanvasOverlay out;
  out.tag = overlay.tag;
  out.target = overlay.target;
  out.rect = transform.to_canvas(overlay.rect);

  // Edges in page points from the page's top-left corner.
  const double left_pt = overlay.rect.x;
  const double right_pt = overlay.rect.x + overlay.rect.width;
  const double top_pt = transform.page_height - overlay.rect.y - overlay.rect.height;
  const double bottom_pt = transform.page_height - overlay.rect.y;
  // Rounding noise must not push an edge that lies on a pixel line into the
  // next pixel (a stamp against the page edge would show outside the page).
  constexpr double LINE_TOLERANCE = 1e-6;
  const auto outer_low = [](double v) { return std::floor(v + LINE_TOLERANCE); };
  const auto outer_high = [](double v) { return std::ceil(v - LINE_TOLERANCE); };
  // Converts page points to device pixels: multiply by the scale, add the page's canvas origin,
  // then multiply by the device pixel ratio.
  const auto device = [&](double pt, double from) { return (from + pt * transform.scale) * ratio; };

  double left = 0.0, top = 0.0, right = 0.0, bottom = 0.0;
  // When flattened, the edges move by half a rendered pixel right and down, and they stay
  // fractional. For example, a 612 pt page rendered 1224 px wide gives shift_x = 0.25 pt. An edge
  // lying on the page's left or top stays where it is.
  if (drawing.flattened_dpi) {
    const PixelSize picture = rendered_page_size(transform.page(), *drawing.flattened_dpi / 72.0);
    const double shift_x = 0.5 * transform.page_width / picture.width;
    const double shift_y = 0.5 * transform.page_height / picture.height;
    // An image that starts at the page's left or top edge starts there.
    left = device(left_pt + (left_pt > LINE_TOLERANCE ? shift_x : 0.0), transform.x0);
    right = device(right_pt + shift_x, transform.x0);
    top = device(top_pt + (top_pt > LINE_TOLERANCE ? shift_y : 0.0), transform.y0);
    bottom = device(bottom_pt + shift_y, transform.y0);
  } else {
    // Otherwise each edge snaps outward to the enclosing device pixel, so the image never covers
    // less than its rectangle.
    left = outer_low(device(left_pt, transform.x0));
    right = outer_high(device(right_pt, transform.x0));
    top = outer_low(device(top_pt, transform.y0));
    bottom = outer_high(device(bottom_pt, transform.y0));
  }
  // Clamping to the page's device area keeps every edge inside the page.
  const CanvasRect page = transform.page_pixels(ratio);
  left = std::clamp(left, page.left * ratio, page.right * ratio);
  right = std::clamp(right, page.left * ratio, page.right * ratio);
  top = std::clamp(top, page.top * ratio, page.bottom * ratio);
  bottom = std::clamp(bottom, page.top * ratio, page.bottom * ratio);

  // The image covers whole device pixels; an edge inside a pixel covers it
  // partly, through the alpha of that column or row.
  const double first_x = outer_low(left), first_y = outer_low(top);
  // The size is at least one pixel, even for a rectangle clamped to nothing at the page edge.
  const int width = std::max(1, static_cast<int>(outer_high(right) - first_x));
  const int height = std::max(1, static_cast<int>(outer_high(bottom) - first_y));
  // drawn is the pixel-aligned area, converted back to canvas units.
  out.drawn = {first_x / ratio, first_y / ratio, (first_x + width) / ratio, (first_y + height) / ratio};
  // A cached copy is shared, so partial coverage below modifies a copy of it rather than the
  // cached copy itself.
  SharedImage image = cache != nullptr
                          ? cache->resampled(overlay.image, width, height)
                          : std::make_shared<const RgbaImage>(_resample_overlay(*overlay.image, width, height));
  // Coverage is the fraction of each edge pixel inside the rectangle: in the example above, 0.75
  // for the first column and 0.5 for the last.
  const double cover_left = 1.0 - (left - first_x);
  const double cover_right = 1.0 - (first_x + width - right);
  const double cover_top = 1.0 - (top - first_y);
  const double cover_bottom = 1.0 - (first_y + height - bottom);
  constexpr double WHOLE = 1.0 - LINE_TOLERANCE;
  // Coverage within the tolerance of full counts as full, so pixel-aligned edges skip the copy.
  if (cover_left < WHOLE || cover_right < WHOLE || cover_top < WHOLE || cover_bottom < WHOLE) {
    RgbaImage partial = *image;
    // Only alpha is scaled. In a one-pixel-wide image the single column takes both the left and
    // the right factor, and each corner takes both its row factor and its column factor.
    const auto fade = [&partial](int x, int y, double cover) {
      std::uint8_t& alpha = partial.pixels[(static_cast<std::size_t>(y) * partial.width + x) * 4 + 3];
      alpha = static_cast<std::uint8_t>(std::lround(alpha * std::clamp(cover, 0.0, 1.0)));
    };
    for (int y = 0; y < height; ++y) {
      fade(0, y, cover_left);
      fade(width - 1, y, cover_right);
    }
    for (int x = 0; x < width; ++x) {
      fade(x, 0, cover_top);
      fade(x, height - 1, cover_bottom);
    }
    image = std::make_shared<const RgbaImage>(std::move(partial));
  }
  out.image = std::move(image);
  return out;
}

CanvasOffset drag_movement(const OverlayTarget& target, const CanvasPoint& last,
                           const CanvasPoint& now) {
  // The seam strip moves only vertically; its horizontal change is dropped.
  const double dx = target.kind == OverlayKind::SeamStrip ? 0.0 : now.x - last.x;
  return {dx, now.y - last.y};
}

CanvasOffset clamp_to_page(const CanvasRect& bounds, const PreviewTransform& transform,
                           double device_pixel_ratio) {
  const CanvasRect page = transform.page_pixels(device_pixel_ratio);
  // Returns the shift that brings bounds inside the page: positive where bounds stick out left or
  // top, negative where they stick out right or bottom. For example, a left edge 5 px outside
  // gives +5. A box wider than the page gets both terms, and they partly cancel.
  return {std::max(page.left - bounds.left, 0.0) + std::min(page.right - bounds.right, 0.0),
          std::max(page.top - bounds.top, 0.0) + std::min(page.bottom - bounds.bottom, 0.0)};
}

// The centre of bounds as fractions of the page: x from the left, and y from the bottom (1 at the
// top), each clamped to 0…1.
RatioPosition ratio_position_of(const CanvasRect& bounds, const PreviewTransform& transform) {
  const double x_pt = ((bounds.left + bounds.right) / 2.0 - transform.x0) / transform.scale;
  const double from_top_pt = ((bounds.top + bounds.bottom) / 2.0 - transform.y0) / transform.scale;
  return {std::clamp(x_pt / transform.page_width, 0.0, 1.0),
          std::clamp(1.0 - from_top_pt / transform.page_height, 0.0, 1.0)};
}

// Each call moves by one step whatever the size of delta, and a zero delta means no change. The
// step is 2 within 1…1000 in fixed-millimetre mode and 1 within 1…100 otherwise, so 999 mm turned
// up gives 1000 and then stays at 1000. An unknown label counts as not millimetres.
std::optional<double> wheel_width(double width, int delta, std::string_view size_mode_label) {
  if (delta == 0) return std::nullopt;
  const bool millimetres = find_label_value(SIZE_MODES, size_mode_label) == size_mode::FIXED_MM;
  const double step = millimetres ? 2.0 : 1.0;
  const double maximum = millimetres ? 1000.0 : 100.0;
  return std::clamp(width + (delta > 0 ? step : -step), 1.0, maximum);
}

// An unreadable field starts from 1, the lowest width that wheel_width allows.
double width_for_wheel(std::string_view field) { return parse_form_number(field).value_or(1.0); }

std::string format_width(double width) { return text::write_general_number(width); }

std::optional<std::string> _page_range_after_removal(std::string_view value, int page_count,
                                                     int effective_page_count,
                                                     int removed_page_index) {
  std::string result;
  // Writes the remaining pages as 1-based numbers. Indexes 0, 1 and 2 with 1 removed give "1,3",
  // so pages after the removed one keep their old numbers. Unlike the preview's parsing, an
  // effective count of 0 is passed on unchanged here. When no page remains, the result is nothing.
  for (int page : parse_stamp_page_range(value, page_count, effective_page_count)) {
    if (page == removed_page_index) continue;
    if (!result.empty()) result += ',';
    result += std::to_string(page + 1);
  }
  if (result.empty()) return std::nullopt;
  return result;
}

}  // namespace pdf_stamp::window_model
