/*
 * Carries the fields of an action record over to a node or node group, picking the setters by the
 * record's numeric tag. Record and node are both probed with dynamic_cast, so when either is not
 * of the family a tag expects, the setters of that family are skipped without an error.
 * ApplySettingOption deals with tag 13 itself, hands tags 2 to 63 to ApplyByTag and writes the
 * time range and enabled switch last, whatever the tag. Text, pixel sources and composites have
 * helpers of their own. ApplyGroupOption is the shorter road for groups and knows a single tag.
 */
#include "render/core/setting_option.h"

#include <stdlib.h>

#include <cmath>

#include "render/core/node_options.h"
#include "render/core/render_context.h"
#include "render/core/render_log.h"
#include "render/core/render_object.h"

namespace {

// Null when the record is not a Record or when info is empty. The tag alone is not enough: a plain
// ActionInfo with tag 54 gives null for AdjustValueInfo, and its case then does nothing.
template <class Record>
const Record* As(const std::shared_ptr<ActionInfo>& info) {
  return dynamic_cast<const Record*>(info.get());
}

// A cross-cast: the option interfaces sit beside Node among a node's bases, not above or below it,
// so static_cast would not compile here. Null means that the node lacks the family, and callers
// skip the setter.
template <class Options>
Options* OptionsOf(Node* node) {
  return dynamic_cast<Options*>(node);
}

Vec2 Pos(const ImageHead& head) { return Vec2(head.position[0], head.position[1]); }
Vec2 Extent(const ImageHead& head) { return Vec2(head.size[0], head.size[1]); }

// The bitmap size a pixel source is asked for, from the canvas size; logs the numbers.
bool PixelSourceSize(const PixelSourceInfo& r, RenderContext* context, int32_t* w, int32_t* h) {
  // Without a context the canvas counts as 0 x 0. An axis with a scale field still gets a size
  // then: 0.25 with scale_height 400 gives 100.
  float canvas_w = context ? static_cast<float>(context->GetWidth()) : 0.0f;
  float canvas_h = context ? static_cast<float>(context->GetHeight()) : 0.0f;
  // These are the canvas shares, and where the scale field is 0 the fraction is applied to them
  // once more below. On a canvas 720 wide, a width of 0.5 gives ow 360 and *w 180. The cast to int
  // drops what is left after the point.
  float ow = r.head.size[0] * canvas_w;
  float oh = r.head.size[1] * canvas_h;
  *w = static_cast<int32_t>(r.head.size[0] * (r.scale_width != 0 ? static_cast<float>(r.scale_width) : ow));
  *h = static_cast<int32_t>(r.head.size[1] * (r.scale_height != 0 ? static_cast<float>(r.scale_height) : oh));
  // Logged ahead of the size check, so a request that comes to nothing leaves a line too. ow and
  // oh show the canvas shares even where a scale field replaced them.
  RENDER_LOG("setting_option", kZelLogError, "LLLL width %f height %f scaleW %d scaleH %d oW %f oH %f",
             static_cast<double>(r.head.size[0]), static_cast<double>(r.head.size[1]), r.scale_width, r.scale_height,
             static_cast<double>(ow), static_cast<double>(oh));
  // Nothing to ask a source for: the node keeps its picture.
  return *w > 0 && *h > 0 && r.source;
}

// Flag and picture wait until the source has returned pixels, so a size of 0, a missing source or
// a null buffer leaves both as they were.
void ApplyPixelSource(Node* node, const PixelSourceInfo& r, RenderContext* context) {
  int32_t w = 0, h = 0;
  if (!PixelSourceSize(r, context, &w, &h)) return;
  // The buffer belongs to this function from here on and has to come from malloc, because free()
  // releases it below.
  uint8_t* pixels = r.source->RenderPixels(w, h);
  if (!pixels) return;
  if (ImageNodeOptions* image = OptionsOf<ImageNodeOptions>(node)) image->SetFlag(r.head.animations);
  if (ImagePictureOptions* picture = OptionsOf<ImagePictureOptions>(node))
    picture->SetPixels(pixels, w, h, Pos(r.head), Extent(r.head), true, r.rotation);
  // A node must be done with the pixels when SetPixels returns, since the pointer is dead after
  // this.
  free(pixels);
}

// f must point at four floats or more.
Vec4 V4(const float* f) { return Vec4(f[0], f[1], f[2], f[3]); }

// Flag and placement go through ImageNodeOptions and are set even when the node has no
// TextOptions. The record supplies no scale, so 1 is passed.
void ApplyText(Node* node, const TextInfo& r) {
  if (ImageNodeOptions* image = OptionsOf<ImageNodeOptions>(node)) {
    image->SetFlag(r.head.animations);
    image->SetPlacement(Pos(r.head), Extent(r.head), r.rotation, 1.0f);
  }
  TextOptions* text = OptionsOf<TextOptions>(node);
  if (!text) return;
  // The setter is called without a bitmap too, as 0 x 0 and null, so the node is told that there
  // is none. plain_bitmap is passed on in both cases.
  if (r.bitmap) {
    text->SetTextBitmap(r.bitmap->width, r.bitmap->height, r.bitmap->pixels, r.plain_bitmap != 0);
  } else {
    text->SetTextBitmap(0, 0, nullptr, r.plain_bitmap != 0);
  }
  text->SetTextColor(V4(r.text_color));
  // These arrays end with the function, so the outline setters may not hold on to the pointers
  // they get.
  Vec4 first[4], second[4];
  for (int i = 0; i < 4; ++i) {
    first[i] = V4(r.outline1_colors[i]);
    second[i] = V4(r.outline2_colors[i]);
  }
  text->SetOutline1(first, Vec3(r.outline1_widths[0], r.outline1_widths[1], r.outline1_widths[2]));
  text->SetOutline2(second, Vec3(r.outline2_widths[0], r.outline2_widths[1], r.outline2_widths[2]));
  text->SetTextTexture(r.fill_image);
  text->SetShadow(V4(r.shadow_color), Vec2(r.shadow_offset[0], r.shadow_offset[1]));
}

// The composite writes the outer time range and recorder list into its nested records first.
void ApplyComposite(Node* node, const CompositeImageInfo& r, RenderContext* context) {
  // r is const but the records it points to are not, so these writes reach the shared nested
  // records. They must come before SetGif, which is given the gif with the outer range: an outer
  // start of 100 and duration of 200 arrive there as 100 and 200. The pixel source is not among
  // the records written.
  for (ActionInfo* nested : {static_cast<ActionInfo*>(r.gif.get()), static_cast<ActionInfo*>(r.descriptor.get())}) {
    if (!nested) continue;
    nested->start = r.start;
    nested->duration = r.duration;
    nested->recorder_list = r.recorder_list;
  }
  if (ImageNodeOptions* image = OptionsOf<ImageNodeOptions>(node)) image->SetFlag(r.animations);
  CompositeImageOptions* composite = OptionsOf<CompositeImageOptions>(node);
  if (composite && r.gif) composite->SetGif(*r.gif);
  // Set before the check below, so a node that is no composite gets it as well. ApplySettingOption
  // writes the same two values again at its end.
  node->SetTimeRange(r.start, r.duration);
  if (!composite) return;
  if (r.inner_kind == 19) {
    // The descriptor feeds nothing.
  } else if (r.inner_kind == 21) {
    // PixelSourceSize returns false for a null source, which is what allows source to be
    // dereferenced below. The flag comes from the composite's own animations field, not from the
    // inner head.
    int32_t w = 0, h = 0;
    if (r.pixel_source && PixelSourceSize(*r.pixel_source, context, &w, &h)) {
      if (uint8_t* pixels = r.pixel_source->source->RenderPixels(w, h)) {
        const PixelSourceInfo& p = *r.pixel_source;
        composite->SetInnerImageFromPixels(pixels, w, h, Pos(p.head), Extent(p.head), true, p.rotation);
        free(pixels);
      }
    }
  } else {
    // Kinds other than 19 and 21 leave the inner time range as it was.
    return;
  }
  // Reached for kind 21 even when no pixels came: the inner range follows the record while the
  // inner picture stays.
  composite->SetInnerTimeRange(r.start, r.duration);
}

// Expects node and info to be non-null; its caller has checked both. Where tags share a body, the
// difference between them is a test on info->tag inside it.
void ApplyByTag(Node* node, const std::shared_ptr<ActionInfo>& info, RenderContext* context) {
  ImageNodeOptions* image = OptionsOf<ImageNodeOptions>(node);
  switch (info->tag) {
    case 2:
    case 3:
      // Hands over the shared record itself without probing its type, as tag 4 does too, so a node
      // can keep it beyond this call.
      if (LoadableOptions* l = OptionsOf<LoadableOptions>(node)) l->SetStreamInfo(info);
      break;
    case 4:
      // A kept node (a background whose colour changed keeps its Action id) takes the new
      // pixels too, not only a node made from the record.
      if (VertexOptions* v = OptionsOf<VertexOptions>(node)) v->SetParams(info);
      break;
    case 5:
    case 6:
      if (const DisplayInfo* r = As<DisplayInfo>(info)) {
        if (DisplayOptions* d = OptionsOf<DisplayOptions>(node)) {
          d->SetWindow(r->window);
          // Only tag 6 carries a fill mode. scale_mode 1 gives true and other values false.
          if (info->tag == 6) d->SetFillMode(r->scale_mode == 1);
        }
      }
      break;
    case 8:
      if (const OutputInfo* r = As<OutputInfo>(info)) {
        if (OutputOptions* o = OptionsOf<OutputOptions>(node)) {
          o->SetSink(r->sink);
          o->SetSize(r->width, r->height);
          // The output node paces by 1 / fps.
          if (r->fps > 0 && std::isfinite(r->fps)) {
            // NaN fails the comparison with 0 and infinity fails isfinite, so neither gets here.
            // After a refusal the sink, size and pts settings are applied all the same.
            o->SetFps(r->fps);
          } else {
            RENDER_LOG("setting_option", kZelLogWarn, "output fps %f refused", r->fps);
          }
          o->SetPtsFixed(r->pts_fixed);
          o->SetEndPts(r->end_pts);
        }
      }
      break;
    case 9:
    case 36:
    case 37:
      if (const FilterShaderInfo* r = As<FilterShaderInfo>(info)) {
        if (FilterShaderOptions* f = OptionsOf<FilterShaderOptions>(node)) {
          f->SetShaders(r->vertex_source, r->fragment_source);
          f->SetImages(std::list<std::string>(r->image_paths.begin(), r->image_paths.end()));
        }
      }
      break;
    case 12:
      if (const CustomInfo* r = As<CustomInfo>(info)) {
        if (CustomOptions* c = OptionsOf<CustomOptions>(node)) {
          c->SetInitCallback(r->prepare);
          c->SetDrawCallback(r->draw);
          c->SetThirdCallback(r->release);
        }
      }
      break;
    case 14:
      if (const GifInfo* r = As<GifInfo>(info)) {
        if (image) image->SetFlag(r->animations);
        if (GifOptions* g = OptionsOf<GifOptions>(node)) g->SetImages(*r);
      }
      break;
    case 15:
      if (const PlacementInfo* r = As<PlacementInfo>(info))
        if (image) image->SetPlacement(Pos(r->head), Extent(r->head), r->rotation, 1.0f);
      break;
    case 16:
      if (const ImagePixelsInfo* r = As<ImagePixelsInfo>(info))
        if (ImagePictureOptions* p = OptionsOf<ImagePictureOptions>(node))
          p->SetPixels(r->pixels, r->pixel_width, r->pixel_height, Pos(r->head), Extent(r->head), r->premultiplied != 0,
                       r->rotation);
      break;
    case 17:
    case 18:
      // The head's animations byte is not applied for a path record, unlike for tags 20, 21 and
      // 27, so the node's flag stays.
      if (const ImagePathInfo* r = As<ImagePathInfo>(info))
        if (ImagePictureOptions* p = OptionsOf<ImagePictureOptions>(node))
          p->LoadFromPath(r->path, Pos(r->head), Extent(r->head), r->rotation);
      break;
    case 19:
      if (const ImageDescriptorInfo* r = As<ImageDescriptorInfo>(info))
        if (image) image->SetFlag(r->animations);
      break;
    case 20:
      if (const TextInfo* r = As<TextInfo>(info)) ApplyText(node, *r);
      break;
    case 21:
      if (const PixelSourceInfo* r = As<PixelSourceInfo>(info)) ApplyPixelSource(node, *r, context);
      break;
    case 24:
      if (const CompositeImageInfo* r = As<CompositeImageInfo>(info)) ApplyComposite(node, *r, context);
      break;
    case 25:
    case 26:
      if (const ImageGroupInfo* r = As<ImageGroupInfo>(info)) {
        if (ImageGroupOptions* g = OptionsOf<ImageGroupOptions>(node)) g->EnableDepthStencil(r->depth_stencil != 0, true);
        if (image) image->SetPlacement(Pos(r->head), Extent(r->head), r->rotation, r->scale);
        // An image list is also an image group, so tag 26 passes the group setters above before
        // its colour, margins and border are set. For tag 25 list stays null and the case ends
        // with the placement.
        const ImageListInfo* list = info->tag == 26 ? As<ImageListInfo>(info) : nullptr;
        ImageListOptions* l = OptionsOf<ImageListOptions>(node);
        if (list && l) {
          l->SetImage(V4(list->color), Vec2(list->margins[0], list->margins[1]));
          l->SetBorder(*list);
        }
      }
      break;
    case 27:
      if (const FramedImageInfo* r = As<FramedImageInfo>(info)) {
        // The nested gif keeps its own time range here; only ApplyComposite overwrites one with
        // the outer range.
        if (FramedImageOptions* f = OptionsOf<FramedImageOptions>(node))
          if (r->gif) f->SetGif(*r->gif);
        if (image) {
          image->SetFlag(r->head.animations);
          image->SetPlacement(Pos(r->head), Extent(r->head), r->rotation, r->scale);
        }
      }
      break;
    case 28:
      if (const StrengthInfo* r = As<StrengthInfo>(info))
        if (StrengthOptions* s = OptionsOf<StrengthOptions>(node)) s->SetStrength(r->strength);
      break;
    case 34:
      // The setter takes a weak_ptr, so this call gives the node no ownership; the keyframes need
      // an owner elsewhere.
      if (const AlphaInfo* r = As<AlphaInfo>(info))
        if (AlphaOptions* a = OptionsOf<AlphaOptions>(node)) a->SetSource(r->source, r->period);
      break;
    case 39:
      if (const ImagePathInfo* r = As<ImagePathInfo>(info))
        if (BlurImageOptions* b = OptionsOf<BlurImageOptions>(node))
          b->SetImage(r->path, Pos(r->head), Extent(r->head), r->rotation);
      break;
    case 40:
      if (const IntensityTimeInfo* r = As<IntensityTimeInfo>(info)) {
        if (IntensityTimeOptions* t = OptionsOf<IntensityTimeOptions>(node)) {
          t->LoadTable(r->table_path);
          t->SetNoiseImage(r->noise_path);
        }
      }
      break;
    case 47:
    case 48:
    case 49:
    case 50:
    case 51:
      if (const TransitionInfo* r = As<TransitionInfo>(info)) {
        if (TransitionOptions* t = OptionsOf<TransitionOptions>(node)) {
          // Tags 47 to 51 become modes 0 to 4, so these five must stay consecutive and in mode
          // order. Tag 48, for example, gives mode 1 and then its direction.
          t->SetMode(info->tag - 47);
          if (info->tag == 47) t->SetBlinds(r->orientation, r->line_width);
          if (info->tag == 48) t->SetDirection(r->direction);
        }
      }
      break;
    case 52:
      if (const ShaderTransformInfo* r = As<ShaderTransformInfo>(info)) {
        // These setters belong to Node itself, so no family is probed. The rotation is in radians
        // about the z axis.
        node->SetScale(Vec3(r->scale[0], r->scale[1], r->scale[2]));
        node->SetRotation(Vec3(0, 0, 1), static_cast<float>(r->rotation));
        node->SetPosition(Vec3(r->position[0], r->position[1], r->position[2]));
      }
      break;
    case 54:
    case 55:
    case 56:
    case 57:
      if (const AdjustValueInfo* r = As<AdjustValueInfo>(info))
        if (AdjustValueOptions* a = OptionsOf<AdjustValueOptions>(node)) a->SetValue(r->value);
      break;
    case 58:
      if (const AdjustValueInfo* r = As<AdjustValueInfo>(info))
        if (VignetteOptions* v = OptionsOf<VignetteOptions>(node)) v->SetIntensity(r->value);
      break;
    case 59:
      if (const ImageAdjustInfo* r = As<ImageAdjustInfo>(info)) {
        if (ImageAdjustOptions* a = OptionsOf<ImageAdjustOptions>(node)) {
          a->SetStreamIndex(r->stream_index);
          // A negative value means "not given": the setter is skipped and the node keeps what it
          // had. 0 is a real value and is passed on.
          if (r->brightness >= 0) a->SetBrightness(r->brightness);
          if (r->contrast >= 0) a->SetContrast(r->contrast);
          if (r->saturation >= 0) a->SetSaturation(r->saturation);
          if (r->sharpness >= 0) a->SetSharpness(r->sharpness);
          if (r->vignette >= 0) a->SetVignette(r->vignette);
        }
      }
      break;
    case 60:
      // The setter wants a shared_ptr of the derived type, which As cannot give. The cast shares
      // ownership with info.
      if (auto r = std::dynamic_pointer_cast<PureColorBorderInfo>(info))
        if (BorderOptions* b = OptionsOf<BorderOptions>(node)) b->SetParams(r);
      break;
    case 61:
      if (const AlphaImageInfo* r = As<AlphaImageInfo>(info))
        if (image) image->ApplyImageParams(r->placement);
      break;
    case 44:
    case 53:
      // params can be empty, so it is checked before it is dereferenced.
      if (const CustomEffectInfo* r = As<CustomEffectInfo>(info))
        if (r->params)
          if (EffectParamOptions* e = OptionsOf<EffectParamOptions>(node)) e->ApplyEffectParams(*r->params);
      break;
    case 63:
      if (const IntensityInfo* r = As<IntensityInfo>(info)) {
        if (IntensityOptions* i = OptionsOf<IntensityOptions>(node)) {
          i->LoadTable(r->table_path);
          i->SetIntensity(r->intensity);
        }
      }
      break;
    default:
      break;
  }
}

}  // namespace

// A null node or record is ignored. context matters only to pixel sources, which are tag 21 and
// the inner image of tag 24, and may be null.
void ApplySettingOption(Node* node, const std::shared_ptr<ActionInfo>& info, RenderContext* context) {
  if (!node || !info) return;
  // ApplyByTag has no case for tag 13 and falls to its default, so the size is set once, here.
  if (info->tag == 13) {
    const StickerInfo* sticker = As<StickerInfo>(info);
    ImageNodeOptions* image = OptionsOf<ImageNodeOptions>(node);
    if (sticker && image) image->SetSize(sticker->content_width, sticker->content_height);
  }
  // Tags outside this range, such as 1 or 64, change just the time range and the enabled switch
  // below.
  if (info->tag >= 2 && info->tag <= 63) ApplyByTag(node, info, context);
  node->SetTimeRange(info->start, info->duration);
  node->SetEnabled(info->enabled);
}

// Only the blur ranges of tag 22 have a setter on this path. Other records still move the group's
// time range and switch.
void ApplyGroupOption(Node* group, const std::shared_ptr<ActionInfo>& info) {
  if (!group || !info) return;
  if (info->tag == 22) {
    const BackgroundBlurInfo* r = As<BackgroundBlurInfo>(info);
    BackgroundDisplayOptions* b = OptionsOf<BackgroundDisplayOptions>(group);
    if (r && b) b->SetSource(r->ranges);
  }
  group->SetTimeRange(info->start, info->duration);
  group->SetEnabled(info->enabled);
}
