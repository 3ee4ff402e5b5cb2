// The clipboard adapter against the wine prefix's clipboard (no display needed), and the
// bitmap and key-record translations it and the keyboard adapter use.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "platform/windows/dib.hpp"
#include "platform/windows/send_input_keyboard.hpp"
#include "platform/windows/wic_png.hpp"
#include "platform/windows/win32_clipboard.hpp"

namespace velno {
namespace {

using platform::KeyInput;
namespace flags = platform::key_flags;

platform::RgbaImage sample_image() {
  // 3 x 2, so that rows are not all alike and each row has an odd number of pixels.
  return {3, 2, {255, 0,  0,  255, 0,  255, 0,  128, 0,  0,   255, 0,  //
                 10,  20, 30, 40,  50, 60,  70, 80,  90, 100, 110, 255}};
}

TEST(Dib, VersionFiveRoundTripKeepsPixelsAndAlpha) {
  const platform::RgbaImage image = sample_image();
  const std::vector<std::uint8_t> dib = platform::encode_dib_v5(image);
  ASSERT_EQ(dib.size(), 124u + 3 * 2 * 4);
  // Bottom-up: the first stored pixel is the bottom row's first, as B, G, R, A.
  EXPECT_EQ((std::vector<std::uint8_t>{dib.begin() + 124, dib.begin() + 128}),
            (std::vector<std::uint8_t>{30, 20, 10, 40}));
  EXPECT_EQ(platform::decode_dib(dib), image);
}

TEST(Dib, PlainHeaderFormsDecode) {
  // A 40-byte header, 2 x 2, given rows top-down (negative height) or bottom-up.
  const auto header = [](std::int32_t height, std::uint16_t bits) {
    std::vector<std::uint8_t> out(40, 0);
    out[0] = 40;
    out[4] = 2;
    std::memcpy(out.data() + 8, &height, 4);
    out[12] = 1;
    out[14] = static_cast<std::uint8_t>(bits);
    return out;
  };
  // 32 bits, alpha zero everywhere: opaque.
  auto opaque = header(-2, 32);
  opaque.insert(opaque.end(), {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0});
  EXPECT_EQ(platform::decode_dib(opaque),
            (platform::RgbaImage{2, 2, {3, 2, 1, 255, 6, 5, 4, 255, 9, 8, 7, 255, 12, 11, 10, 255}}));
  // 24 bits, bottom-up, rows padded to 4 bytes.
  auto rgb = header(2, 24);
  rgb.insert(rgb.end(), {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0});
  EXPECT_EQ(platform::decode_dib(rgb),
            (platform::RgbaImage{2, 2, {9, 8, 7, 255, 12, 11, 10, 255, 3, 2, 1, 255, 6, 5, 4, 255}}));
}

TEST(Dib, BrokenBitmapsAreErrors) {
  const std::vector<std::uint8_t> full = platform::encode_dib_v5(sample_image());
  const std::vector<std::vector<std::uint8_t>> broken = {
      {},
      {full.begin(), full.begin() + 30},  // short header
      {full.begin(), full.end() - 1},     // short pixels
  };
  for (const auto& bytes : broken) EXPECT_FALSE(platform::decode_dib(bytes)) << bytes.size();
  auto eight_bits = full;
  eight_bits[14] = 8;
  EXPECT_FALSE(platform::decode_dib(eight_bits));
  auto huge = full;
  huge[4] = huge[5] = huge[6] = 0xFF;  // width beyond the data
  huge[7] = 0x0F;
  EXPECT_FALSE(platform::decode_dib(huge));
}

TEST(SendPlan, LineBreaksBecomeReturnAndCountsMapBackToThePlan) {
  const auto unicode = [](std::uint16_t unit, bool up) {
    return KeyInput{0, unit, flags::unicode | (up ? flags::key_up : 0u)};
  };
  const KeyInput return_down{VK_RETURN, 0, 0};
  const KeyInput return_up{VK_RETURN, 0, flags::key_up};
  // "a\r\nb\rc\n": the CR before LF goes, a lone CR and the LF are Return.
  const std::vector<KeyInput> plan = {
      unicode('a', false), unicode('a', true),  unicode('\r', false), unicode('\r', true),  unicode('\n', false),
      unicode('\n', true), unicode('b', false), unicode('b', true),   unicode('\r', false), unicode('\r', true),
      unicode('c', false), unicode('c', true),  unicode('\n', false), unicode('\n', true)};
  const platform::SendPlan sent = platform::translate_plan(plan);
  EXPECT_EQ(sent.records, (std::vector<KeyInput>{unicode('a', false), unicode('a', true), return_down, return_up,
                                                 unicode('b', false), unicode('b', true), return_down, return_up,
                                                 unicode('c', false), unicode('c', true), return_down, return_up}));
  const struct {
    std::size_t inserted;
    std::size_t plan_records;
  } counts[] = {{0, 0}, {1, 1}, {2, 2}, {3, 5}, {4, 6}, {12, 14}};
  for (const auto& c : counts) {
    EXPECT_EQ(platform::plan_records_sent(sent, c.inserted, plan.size()), c.plan_records) << c.inserted;
  }
  // Virtual keys and other characters pass unchanged.
  const std::vector<KeyInput> ctrl_v = {{0x11, 0, 0}, {0x56, 0, 0}, {0x56, 0, flags::key_up}, {0x11, 0, flags::key_up}};
  EXPECT_EQ(platform::translate_plan(ctrl_v).records, ctrl_v);
}

class ClipboardTest : public ::testing::Test {
 protected:
  platform::Win32Clipboard clipboard_;
};

TEST_F(ClipboardTest, TextAndImagesRoundTripAndReplaceEachOther) {
  {
    auto access = clipboard_.open();
    ASSERT_TRUE(access) << access.error();
    ASSERT_TRUE((*access)->write_text("¿Qué? Ñu 🎤\r\nfin"));
  }
  {
    auto access = clipboard_.open();
    ASSERT_TRUE(access);
    EXPECT_EQ((*access)->read_text(), "¿Qué? Ñu 🎤\r\nfin");
    EXPECT_FALSE((*access)->read_image());
    ASSERT_TRUE((*access)->write_image(sample_image()));
  }
  {
    auto access = clipboard_.open();
    ASSERT_TRUE(access);
    EXPECT_EQ((*access)->read_image(), sample_image());
    EXPECT_FALSE((*access)->read_text());
    ASSERT_TRUE((*access)->write_text(""));
    EXPECT_EQ((*access)->read_text(), "");        // an empty text is a text
    EXPECT_FALSE((*access)->write_text("\xC3"));  // not UTF-8
    EXPECT_FALSE((*access)->write_image(platform::RgbaImage{2, 2, {1, 2, 3}}));
  }
}

/// Puts raw formats on the clipboard, as another application would.
void put_formats(const std::vector<std::pair<UINT, std::vector<std::uint8_t>>>& formats) {
  HWND owner = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_TRUE(OpenClipboard(owner));
  EmptyClipboard();
  for (const auto& [format, bytes] : formats) {
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    std::memcpy(GlobalLock(memory), bytes.data(), bytes.size());
    GlobalUnlock(memory);
    EXPECT_NE(SetClipboardData(format, memory), nullptr);
  }
  CloseClipboard();
  DestroyWindow(owner);
}

std::vector<std::uint8_t> format_bytes(UINT format) {
  std::vector<std::uint8_t> bytes;
  if (!OpenClipboard(nullptr)) return bytes;
  if (HANDLE data = GetClipboardData(format)) {
    const auto* p = static_cast<const std::uint8_t*>(GlobalLock(data));
    bytes.assign(p, p + GlobalSize(data));
    GlobalUnlock(data);
  }
  CloseClipboard();
  return bytes;
}

TEST_F(ClipboardTest, ImagesGoAsBitmapAndPngAndPngIsReadFirst) {
  const UINT png = RegisterClipboardFormatW(L"PNG");
  {
    auto access = clipboard_.open();
    ASSERT_TRUE(access);
    ASSERT_TRUE((*access)->write_image(sample_image()));
  }
  // Both formats, each holding the image.
  const std::vector<std::uint8_t> png_bytes = format_bytes(png);
  ASSERT_GT(png_bytes.size(), 8u);
  EXPECT_EQ((std::vector<std::uint8_t>{png_bytes.begin(), png_bytes.begin() + 8}),
            (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
  EXPECT_EQ(platform::decode_png(png_bytes), sample_image());
  EXPECT_EQ(platform::decode_dib(format_bytes(CF_DIBV5)), sample_image());

  // PNG alone (as a browser may offer an image) is read.
  const platform::RgbaImage other{1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};
  put_formats({{png, platform::encode_png(other).value()}});
  {
    auto access = clipboard_.open();
    ASSERT_TRUE(access);
    EXPECT_EQ((*access)->read_image(), other);
  }
  // PNG first when both are there; unreadable PNG data gives way to the bitmap.
  put_formats({{CF_DIBV5, platform::encode_dib_v5(sample_image())}, {png, platform::encode_png(other).value()}});
  {
    auto access = clipboard_.open();
    ASSERT_TRUE(access);
    EXPECT_EQ((*access)->read_image(), other);
  }
  put_formats({{CF_DIBV5, platform::encode_dib_v5(sample_image())}, {png, {0x89, 'P', 'N', 'G', 1, 2, 3}}});
  {
    auto access = clipboard_.open();
    ASSERT_TRUE(access);
    EXPECT_EQ((*access)->read_image(), sample_image());
  }
  put_formats({{png, {0x89, 'P', 'N', 'G', 1, 2, 3}}});
  {
    auto access = clipboard_.open();
    ASSERT_TRUE(access);
    EXPECT_FALSE((*access)->read_image());
  }
}

TEST_F(ClipboardTest, OpenFailsWhileAnotherThreadHoldsTheClipboard) {
  auto held = clipboard_.open();
  ASSERT_TRUE(held);
  tl::expected<std::unique_ptr<platform::ClipboardAccess>, std::string> second;
  std::thread{[&] { second = clipboard_.open(); }}.join();
  EXPECT_FALSE(second);
  held->reset();
  std::thread{[&] { second = clipboard_.open(); }}.join();
  EXPECT_TRUE(second) << second.error();
}

}  // namespace
}  // namespace velno
