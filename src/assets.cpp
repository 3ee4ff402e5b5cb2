#include "assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

namespace velno::assets {

namespace {

struct MimeEntry {
  std::string_view extension;
  std::string_view type;
};

constexpr std::array<MimeEntry, 14> kMimeTypes{{
    {".html", "text/html"},  // bare types: WebKit does not read parameters here
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".css", "text/css"},
    {".json", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".txt", "text/plain"},
}};

using DecoderPtr = std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)>;

}  // namespace

std::span<const std::string_view> CspHashes::for_page(std::string_view page) const {
  const auto it = std::lower_bound(pages.begin(), pages.end(), page,
                                   [](const PageHashes& entry, std::string_view key) { return entry.page < key; });
  if (it == pages.end() || it->page != page) return {};
  return it->hashes;
}

const EmbeddedAsset* AssetTable::find(std::string_view path) const {
  const auto it = std::lower_bound(files.begin(), files.end(), path,
                                   [](const EmbeddedAsset& entry, std::string_view key) { return entry.path < key; });
  if (it == files.end() || it->path != path) return nullptr;
  return &*it;
}

Result<std::string> decompress(const EmbeddedAsset& asset) {
  DecoderPtr decoder{BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance};
  if (!decoder) return fail(AppError::unexpected("brotli: cannot create a decoder"));

  std::string out;
  std::array<char, 64 * 1024> chunk{};
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(asset.data.data());
  std::size_t available_in = asset.data.size();
  for (;;) {
    auto* next_out = reinterpret_cast<std::uint8_t*>(chunk.data());
    std::size_t available_out = chunk.size();
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(chunk.data(), chunk.size() - available_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (available_in != 0) {
          return fail(AppError::unexpected("brotli: bytes after the end of the stream in " + std::string{asset.path}));
        }
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT: continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        return fail(AppError::unexpected("brotli: truncated stream in " + std::string{asset.path}));
      case BROTLI_DECODER_RESULT_ERROR:
        return fail(AppError::unexpected(std::string{"brotli: "} +
                                         BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())) + " in " +
                                         std::string{asset.path}));
    }
  }
}

std::string_view mime_type(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string_view extension = name.substr(dot);
  for (const auto& entry : kMimeTypes) {
    if (entry.extension == extension) return entry.type;
  }
  return "application/octet-stream";
}

}  // namespace velno::assets
