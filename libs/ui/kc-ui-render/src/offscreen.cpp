/*
 * Draws an element tree into a WIC bitmap through Direct2D and converts images to and from PNG.
 * render has prepare make or reuse the bitmap, target and brush, then builds the tree, lays it
 * out, paints it, copies the pixels back and lists the bounds of the boxes with an id. A failed
 * draw drops those device resources, and the next frame makes them again. COM must outlast the
 * interfaces held here, so both the destructor and move assignment release them before
 * CoUninitialize. layout_dump_json turns the list of bounds into text.
 */
#include "kc/ui-render/offscreen.hpp"

#include <cmath>
#include <utility>

#include "kc/json/writer.hpp"
#include "kc/ui-render/direct2d_canvas.hpp"
#include "kc/ui-render/window_renderer.hpp"
#include "kc/ui/layout.hpp"
#include "kc/ui/paint.hpp"

namespace kc::ui_render {

using sys::ComPtr;
using sys::SysError;

namespace {

// At least one pixel, so that an empty size still gives a valid bitmap. 101 logical pixels at
// scale 1.5 are 151.5, which rounds to 152.
std::uint32_t pixels(float logical, float scale) {
  return static_cast<std::uint32_t>(std::max(1.0f, std::round(logical * scale)));
}

// Direct2D keeps premultiplied pixels; PNG wants straight alpha.
void unpremultiply(std::vector<std::uint8_t>& bgra) {
  for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) {
    const unsigned a = bgra[i + 3];
    // Alpha 0 would divide by zero, and at 255 both forms are equal. In between, a / 2 rounds to
    // nearest: a channel of 64 under alpha 128 becomes (16320 + 64) / 128 = 128. The cap at 255
    // covers a channel larger than its alpha.
    if (a == 0 || a == 255) continue;
    for (std::size_t c = 0; c < 3; ++c)
      bgra[i + c] = static_cast<std::uint8_t>(std::min(255u, (bgra[i + c] * 255u + a / 2) / a));
  }
}

}  // namespace

OffscreenRenderer::OffscreenRenderer(TextSystem& text, bool com_initialised)
    : text_(&text), com_initialised_(com_initialised) {}

// Taking the COM flag from the other object leaves one owner for the CoUninitialize call. The
// geometry cache refers to the factory object itself, not to the d2d_ member, so it stays valid
// when both pointers move.
OffscreenRenderer::OffscreenRenderer(OffscreenRenderer&& other) noexcept
    : text_(other.text_),
      com_initialised_(std::exchange(other.com_initialised_, false)),
      d2d_(std::move(other.d2d_)),
      geometries_(std::move(other.geometries_)),
      wic_(std::move(other.wic_)),
      bitmap_(std::move(other.bitmap_)),
      target_(std::move(other.target_)),
      brush_(std::move(other.brush_)),
      width_(other.width_),
      height_(other.height_) {}

// The old cache goes before the old factory that it refers to. This object's CoUninitialize comes
// after its old interfaces have been replaced, and the initialisation taken over from the other
// object then stands for the new ones.
OffscreenRenderer& OffscreenRenderer::operator=(OffscreenRenderer&& other) noexcept {
  if (this != &other) {
    release_device_resources();
    geometries_ = std::move(other.geometries_);
    d2d_ = std::move(other.d2d_);
    wic_ = std::move(other.wic_);
    bitmap_ = std::move(other.bitmap_);
    target_ = std::move(other.target_);
    brush_ = std::move(other.brush_);
    width_ = other.width_;
    height_ = other.height_;
    if (com_initialised_) CoUninitialize();
    com_initialised_ = std::exchange(other.com_initialised_, false);
    text_ = other.text_;
  }
  return *this;
}

// The interfaces are released by hand because members are destroyed only after this body, which
// would be after CoUninitialize.
OffscreenRenderer::~OffscreenRenderer() {
  release_device_resources();
  geometries_.reset();
  d2d_.reset();
  wic_.reset();
  if (com_initialised_) CoUninitialize();
}

std::expected<OffscreenRenderer, SysError> OffscreenRenderer::create(TextSystem& text) {
  // S_FALSE (already initialised) also needs its CoUninitialize; a thread in
  // the other apartment model can still create WIC objects, so that is fine too.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // From here on the renderer owns the initialisation, so each early return below balances it
  // through the destructor.
  OffscreenRenderer renderer(text, SUCCEEDED(com));
  auto d2d = create_direct2d_factory();
  if (!d2d) return std::unexpected(std::move(d2d.error()));
  renderer.d2d_ = std::move(*d2d);
  renderer.geometries_ = std::make_unique<GeometryCache>(*renderer.d2d_.get());
  const HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                      __uuidof(IWICImagingFactory), reinterpret_cast<void**>(renderer.wic_.put()));
  if (FAILED(hr)) return std::unexpected(SysError("CoCreateInstance(WICImagingFactory)", hr));
  return renderer;
}

// Releases in the reverse of the order in which prepare makes them. The zero size matches no
// frame, since pixels never gives less than 1.
void OffscreenRenderer::release_device_resources() {
  brush_.reset();
  target_.reset();
  bitmap_.reset();
  width_ = height_ = 0;
}

// Makes the bitmap, target and brush for this size, or keeps the present ones if the size is the
// same. On failure none of them is left half made.
std::expected<void, SysError> OffscreenRenderer::prepare(std::uint32_t width, std::uint32_t height) {
  if (target_ && width == width_ && height == height_) return {};
  release_device_resources();
  // The bitmap's format has to agree with the target's below: 8-bit B, G, R, A with premultiplied
  // alpha.
  HRESULT hr = wic_->CreateBitmap(width, height, GUID_WICPixelFormat32bppPBGRA, WICBitmapCacheOnLoad, bitmap_.put());
  if (FAILED(hr)) return std::unexpected(SysError("IWICImagingFactory::CreateBitmap", hr));
  // At 96 DPI one Direct2D unit is one pixel. The scale is applied by layout and painting, so a
  // target with another DPI would apply it twice.
  const auto properties = D2D1::RenderTargetProperties(
      D2D1_RENDER_TARGET_TYPE_DEFAULT, D2D1::PixelFormat(DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED), 96,
      96);
  hr = d2d_->CreateWicBitmapRenderTarget(bitmap_.get(), properties, target_.put());
  if (FAILED(hr)) {
    release_device_resources();
    return std::unexpected(SysError("CreateWicBitmapRenderTarget", hr));
  }
  hr = target_->CreateSolidColorBrush({0, 0, 0, 1}, brush_.put());
  if (FAILED(hr)) {
    release_device_resources();
    return std::unexpected(SysError("CreateSolidColorBrush", hr));
  }
  prepare_target(*target_.get());
  // The size is recorded last, once everything that the early return above relies on exists.
  width_ = width;
  height_ = height;
  return {};
}

std::expected<OffscreenFrame, SysError> OffscreenRenderer::render(const ViewBuilder& build,
                                                                  const OffscreenOptions& options) {
  const std::uint32_t width = pixels(options.size.width, options.scale);
  const std::uint32_t height = pixels(options.size.height, options.scale);
  if (auto ready = prepare(width, height); !ready) return std::unexpected(std::move(ready.error()));

  // The boxes of the layout reach their elements through box.element, so root stays alive until
  // the ids have been read at the end.
  const ui::Element root = build(options);
  // The layout works on a copy of the offsets, which leaves the caller's options unchanged.
  ui::ScrollOffsets scroll = options.scroll;
  const ui::Layout layout = ui::compute_layout(root,
                                               {.viewport = {static_cast<float>(width), static_cast<float>(height)},
                                                .scale = options.scale,
                                                .text = options.text},
                                               *text_, scroll);
  target_->BeginDraw();
  // The bitmap is reused between frames and still holds the last one. Where the tree paints
  // nothing, the image stays fully transparent.
  target_->Clear({0, 0, 0, 0});
  {
    // The canvas must be destroyed before EndDraw, as its destructor pops any clips still pushed.
    Direct2DCanvas canvas(*target_.get(), *brush_.get(), *text_, *geometries_);
    ui::paint_layout(layout, canvas,
                     {.scale = options.scale, .direction = options.direction, .focused = options.focused});
  }
  // Drawing calls return no result of their own; an error in any of them surfaces here.
  HRESULT hr = target_->EndDraw();
  // Called for a failed frame too, so that the cache counts every frame when it ages out unused
  // geometries.
  geometries_->end_frame();
  if (FAILED(hr)) {
    // A lost device included: the next frame starts from fresh resources.
    release_device_resources();
    return std::unexpected(SysError("EndDraw", hr));
  }

  OffscreenFrame frame;
  frame.image.width = width;
  frame.image.height = height;
  // Widened before multiplying, so that the product is not cut to 32 bits. A 152×75 frame takes
  // 45600 bytes, in rows of 608 without padding.
  frame.image.bgra.resize(std::size_t{width} * height * 4);
  const WICRect all{0, 0, static_cast<INT>(width), static_cast<INT>(height)};
  hr = bitmap_->CopyPixels(&all, width * 4, static_cast<UINT>(frame.image.bgra.size()), frame.image.bgra.data());
  if (FAILED(hr)) return std::unexpected(SysError("IWICBitmap::CopyPixels", hr));
  unpremultiply(frame.image.bgra);
  for (const ui::LayoutBox& box : layout.boxes()) {
    if (!box.element->id.empty()) frame.layout.push_back({box.element->id, box.bounds});
  }
  return frame;
}

// Encodes into a growing memory stream and copies the result out. The stream owns its memory block
// and frees it on release, so the bytes must be copied before this returns.
std::expected<std::vector<std::uint8_t>, SysError> OffscreenRenderer::encode_png(const Image& image) {
  ComPtr<IStream> stream;
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, stream.put());
  if (FAILED(hr)) return std::unexpected(SysError("CreateStreamOnHGlobal", hr));
  ComPtr<IWICBitmapEncoder> encoder;
  hr = wic_->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.put());
  if (FAILED(hr)) return std::unexpected(SysError("IWICImagingFactory::CreateEncoder", hr));
  hr = encoder->Initialize(stream.get(), WICBitmapEncoderNoCache);
  if (FAILED(hr)) return std::unexpected(SysError("IWICBitmapEncoder::Initialize", hr));
  ComPtr<IWICBitmapFrameEncode> frame;
  ComPtr<IPropertyBag2> frame_options;
  hr = encoder->CreateNewFrame(frame.put(), frame_options.put());
  if (FAILED(hr)) return std::unexpected(SysError("IWICBitmapEncoder::CreateNewFrame", hr));
  hr = frame->Initialize(frame_options.get());
  // From here each step runs only if the one before succeeded, and the first failure is reported
  // once at the end of the chain.
  if (SUCCEEDED(hr)) hr = frame->SetSize(image.width, image.height);
  WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
  if (SUCCEEDED(hr)) hr = frame->SetPixelFormat(&format);
  // SetPixelFormat may replace the requested format with the nearest one the encoder supports. The
  // rows would then be read in the wrong layout, so a substitute counts as an error.
  if (SUCCEEDED(hr) && format != GUID_WICPixelFormat32bppBGRA) hr = WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
  if (SUCCEEDED(hr)) {
    hr = frame->WritePixels(image.height, image.width * 4, static_cast<UINT>(image.bgra.size()),
                            const_cast<BYTE*>(image.bgra.data()));
  }
  // The frame has to be committed before the encoder, which finishes the file.
  if (SUCCEEDED(hr)) hr = frame->Commit();
  if (SUCCEEDED(hr)) hr = encoder->Commit();
  if (FAILED(hr)) return std::unexpected(SysError("IWICBitmapFrameEncode", hr));
  ULARGE_INTEGER end{};
  // A seek by zero only reads the position, which is taken as the PNG's length. The size of the
  // memory block would not do, as it can be larger than what was written.
  hr = stream->Seek({}, STREAM_SEEK_CUR, &end);
  HGLOBAL memory = nullptr;
  if (SUCCEEDED(hr)) hr = GetHGlobalFromStream(stream.get(), &memory);
  if (FAILED(hr)) return std::unexpected(SysError("GetHGlobalFromStream", hr));
  const void* data = GlobalLock(memory);
  if (data == nullptr) return std::unexpected(SysError::last("GlobalLock"));
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::vector<std::uint8_t> png(bytes, bytes + end.QuadPart);
  GlobalUnlock(memory);
  return png;
}

// Decodes the first frame into the layout of Image. The stream reads the caller's bytes in place
// and the decoder may fetch them late, so the span must stay valid until this returns.
std::expected<Image, SysError> OffscreenRenderer::decode_png(std::span<const std::uint8_t> png) {
  ComPtr<IWICStream> stream;
  HRESULT hr = wic_->CreateStream(stream.put());
  if (SUCCEEDED(hr)) {
    hr = stream->InitializeFromMemory(const_cast<BYTE*>(png.data()), static_cast<DWORD>(png.size()));
  }
  if (FAILED(hr)) return std::unexpected(SysError("IWICStream::InitializeFromMemory", hr));
  ComPtr<IWICBitmapDecoder> decoder;
  hr = wic_->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand, decoder.put());
  if (FAILED(hr)) return std::unexpected(SysError("IWICImagingFactory::CreateDecoderFromStream", hr));
  ComPtr<IWICBitmapFrameDecode> frame;
  hr = decoder->GetFrame(0, frame.put());
  if (FAILED(hr)) return std::unexpected(SysError("IWICBitmapDecoder::GetFrame", hr));
  ComPtr<IWICBitmapSource> converted;
  // Whatever pixel format the file uses, such as palette or grey, comes out as straight-alpha B,
  // G, R, A.
  hr = WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, frame.get(), converted.put());
  if (FAILED(hr)) return std::unexpected(SysError("WICConvertBitmapSource", hr));
  Image image;
  hr = converted->GetSize(&image.width, &image.height);
  if (FAILED(hr)) return std::unexpected(SysError("IWICBitmapSource::GetSize", hr));
  image.bgra.resize(std::size_t{image.width} * image.height * 4);
  // A null rectangle means the whole image.
  hr = converted->CopyPixels(nullptr, image.width * 4, static_cast<UINT>(image.bgra.size()), image.bgra.data());
  if (FAILED(hr)) return std::unexpected(SysError("IWICBitmapSource::CopyPixels", hr));
  return image;
}

std::string layout_dump_json(std::span<const LayoutEntry> layout) {
  std::string out = "{";
  for (const LayoutEntry& entry : layout) {
    // Only the opening brace is there before the first entry, so a longer string means that a
    // comma is due.
    if (out.size() > 1) out += ",";
    out += "\n  ";
    json::write_string(out, entry.id);
    out += ": [";
    const float values[] = {entry.bounds.x, entry.bounds.y, entry.bounds.width, entry.bounds.height};
    for (std::size_t i = 0; i < 4; ++i) {
      if (i > 0) out += ", ";
      json::write_f32(out, values[i]);
    }
    out += "]";
  }
  // An empty layout gives {} on one line; otherwise the closing brace gets its own line.
  out += layout.empty() ? "}" : "\n}";
  return out;
}

}  // namespace kc::ui_render
