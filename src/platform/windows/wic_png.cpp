/*
 * Encodes an RgbaImage as PNG bytes and decodes PNG bytes back into one, through the Windows
 * Imaging Component. Each public call opens its own COM scope, creates a WIC factory and chains
 * the WIC objects it needs, each held by a Com so it is released when the call returns. Size
 * checks run before any COM work. Every failing call becomes an error string that names the call
 * and carries its HRESULT.
 */
#include "platform/windows/wic_png.hpp"

#include <windows.h>
// After windows.h, which they need.
#include <objidl.h>
#include <wincodec.h>

#include <cstring>
#include <limits>

#include "platform/windows/wide_text.hpp"

namespace velno::platform {
namespace {

template <class T>
using ServiceResult = tl::expected<T, std::string>;

/// Owns one COM interface pointer.
template <class T>
class Com {
 public:
  Com() = default;
  ~Com() {
    if (p_ != nullptr) p_->Release();
  }
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  // Meant for an empty Com passed as a creating call's out parameter; a pointer it already held
  // would not be released.
  T** out() { return &p_; }

 private:
  T* p_ = nullptr;
};

/// COM on this thread for the time of one call; a thread that has it already keeps its own.
class ComScope {
 public:
  ComScope() : result_{CoInitializeEx(nullptr, COINIT_MULTITHREADED)} {}
  ~ComScope() {
    // S_OK and S_FALSE both count as a start that must be balanced with CoUninitialize;
    // RPC_E_CHANGED_MODE does not, so a thread's existing single-threaded apartment is left alone.
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  // RPC_E_CHANGED_MODE means the thread already lives in a single-threaded apartment, where COM
  // still works for this call.
  bool usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }

 private:
  HRESULT result_;
};

// The HRESULT is printed as an unsigned decimal, so E_FAIL (0x80004005) shows as 2147500037.
std::string failure(const char* call, HRESULT result) {
  return win::system_error_text(call, static_cast<unsigned long>(result));
}

ServiceResult<void> make_factory(Com<IWICImagingFactory>& factory) {
  const HRESULT result = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                          IID_IWICImagingFactory, reinterpret_cast<void**>(factory.out()));
  if (FAILED(result)) return tl::unexpected{failure("CoCreateInstance(WICImagingFactory)", result)};
  return {};
}

}  // namespace

ServiceResult<std::vector<std::uint8_t>> encode_png(const RgbaImage& image) {
  // Rejects a zero side or a buffer that is not width × height × 4 bytes; a 3 × 2 image needs 24.
  // Because the buffer must also fit in a UINT and height is at least 1, the stride width * 4
  // passed to WritePixels cannot overflow either.
  if (image.width == 0 || image.height == 0 || image.pixels.size() != std::size_t{image.width} * image.height * 4 ||
      image.pixels.size() > std::numeric_limits<UINT>::max()) {
    return tl::unexpected{std::string{"the image's pixels do not match its size"}};
  }
  // Declared before every Com, so all interfaces are released before this scope uninitializes COM.
  ComScope com;
  if (!com.usable()) return tl::unexpected{std::string{"COM cannot start on this thread"}};
  Com<IWICImagingFactory> factory;
  if (auto made = make_factory(factory); !made) return tl::unexpected{std::move(made.error())};
  Com<IStream> stream;
  // TRUE makes the stream free its HGLOBAL when released, which is why the bytes are copied out
  // below before returning.
  HRESULT result = CreateStreamOnHGlobal(nullptr, TRUE, stream.out());
  if (FAILED(result)) return tl::unexpected{failure("CreateStreamOnHGlobal", result)};
  Com<IWICBitmapEncoder> encoder;
  result = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.out());
  if (SUCCEEDED(result)) result = encoder->Initialize(stream.get(), WICBitmapEncoderNoCache);
  if (FAILED(result)) return tl::unexpected{failure("IWICBitmapEncoder (PNG)", result)};
  Com<IWICBitmapFrameEncode> frame;
  result = encoder->CreateNewFrame(frame.out(), nullptr);
  if (SUCCEEDED(result)) result = frame->Initialize(nullptr);
  if (SUCCEEDED(result)) result = frame->SetSize(image.width, image.height);
  WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
  if (SUCCEEDED(result)) result = frame->SetPixelFormat(&format);
  // SetPixelFormat may swap in the nearest format the encoder supports; anything but 32bppBGRA
  // would misread the buffer, so it is treated as failure.
  if (SUCCEEDED(result) && format != GUID_WICPixelFormat32bppBGRA) result = E_FAIL;
  if (FAILED(result)) return tl::unexpected{failure("IWICBitmapFrameEncode", result)};
  // RGBA becomes BGRA by swapping bytes 0 and 2 of each pixel: R=10, G=20, B=30, A=255 is written
  // as 30, 20, 10, 255.
  std::vector<std::uint8_t> bgra(image.pixels.size());
  for (std::size_t i = 0; i < bgra.size(); i += 4) {
    bgra[i] = image.pixels[i + 2];
    bgra[i + 1] = image.pixels[i + 1];
    bgra[i + 2] = image.pixels[i];
    bgra[i + 3] = image.pixels[i + 3];
  }
  result = frame->WritePixels(image.height, image.width * 4, static_cast<UINT>(bgra.size()), bgra.data());
  if (SUCCEEDED(result)) result = frame->Commit();
  if (SUCCEEDED(result)) result = encoder->Commit();
  if (FAILED(result)) return tl::unexpected{failure("PNG encoding", result)};
  HGLOBAL memory = nullptr;
  result = GetHGlobalFromStream(stream.get(), &memory);
  if (FAILED(result)) return tl::unexpected{failure("GetHGlobalFromStream", result)};
  // The stream's size gives the PNG's length, because the global block itself can be larger than
  // what was written.
  STATSTG stat{};
  result = stream->Stat(&stat, STATFLAG_NONAME);
  if (FAILED(result)) return tl::unexpected{failure("IStream::Stat", result)};
  const auto* bytes = static_cast<const std::uint8_t*>(GlobalLock(memory));
  if (bytes == nullptr) return tl::unexpected{win::system_error_text("GlobalLock", GetLastError())};
  std::vector<std::uint8_t> png(bytes, bytes + stat.cbSize.QuadPart);
  GlobalUnlock(memory);
  return png;
}

ServiceResult<RgbaImage> decode_png(std::span<const std::uint8_t> png) {
  // DWORD is the length type InitializeFromMemory takes, so longer input cannot be passed on.
  if (png.empty() || png.size() > std::numeric_limits<DWORD>::max()) {
    return tl::unexpected{std::string{"the PNG data is empty or too large"}};
  }
  ComScope com;
  if (!com.usable()) return tl::unexpected{std::string{"COM cannot start on this thread"}};
  Com<IWICImagingFactory> factory;
  if (auto made = make_factory(factory); !made) return tl::unexpected{std::move(made.error())};
  Com<IWICStream> stream;
  HRESULT result = factory->CreateStream(stream.out());
  // The stream only reads the bytes; the const_cast is for its signature.
  if (SUCCEEDED(result)) {
    // The stream reads png in place, so the span must stay valid until the decoder and converter
    // are released at return.
    result = stream->InitializeFromMemory(const_cast<BYTE*>(png.data()), static_cast<DWORD>(png.size()));
  }
  if (FAILED(result)) return tl::unexpected{failure("IWICStream", result)};
  Com<IWICBitmapDecoder> decoder;
  result = factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand, decoder.out());
  if (FAILED(result)) return tl::unexpected{failure("PNG decoding", result)};
  GUID container{};
  // The factory would choose a decoder for any image format it knows, so anything other than PNG
  // is refused here.
  if (FAILED(decoder->GetContainerFormat(&container)) || container != GUID_ContainerFormatPng) {
    return tl::unexpected{std::string{"the clipboard's PNG data is not a PNG image"}};
  }
  Com<IWICBitmapFrameDecode> frame;
  // Only the first frame is read.
  result = decoder->GetFrame(0, frame.out());
  Com<IWICFormatConverter> converter;
  if (SUCCEEDED(result)) result = factory->CreateFormatConverter(converter.out());
  if (SUCCEEDED(result)) {
    // Whatever the PNG's own pixel format is, the converter delivers 32bppRGBA, the byte order
    // RgbaImage uses.
    result = converter->Initialize(frame.get(), GUID_WICPixelFormat32bppRGBA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                   WICBitmapPaletteTypeCustom);
  }
  UINT width = 0;
  UINT height = 0;
  if (SUCCEEDED(result)) result = converter->GetSize(&width, &height);
  if (FAILED(result)) return tl::unexpected{failure("PNG decoding", result)};
  // The product is taken in 64 bits so the check itself cannot overflow; 65536 × 16384 × 4 is
  // 2^32, one past UINT's maximum, and is refused. Passing this check also keeps the stride width
  // * 4 and the buffer size within UINT.
  if (width == 0 || height == 0 || std::uint64_t{width} * height * 4 > std::numeric_limits<UINT>::max()) {
    return tl::unexpected{std::string{"the PNG image has no pixels or is too large"}};
  }
  RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  result = converter->CopyPixels(nullptr, width * 4, static_cast<UINT>(image.pixels.size()), image.pixels.data());
  if (FAILED(result)) return tl::unexpected{failure("PNG decoding", result)};
  return image;
}

}  // namespace velno::platform
