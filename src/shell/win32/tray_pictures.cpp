#include "shell/win32/tray_pictures.hpp"

#include <cstring>

#include "base/failure.hpp"

namespace merovan::shell::win32 {

namespace {

constexpr std::uint32_t kOutline = 0xFFD2D2D2;  // readable on light and dark panels alike
constexpr std::uint32_t kCase = 0xFF2C2C2C;
constexpr std::uint32_t kBay = 0xFF787878;
constexpr std::uint32_t kLit = 0xFF00FF00;
constexpr std::uint32_t kDark = 0xFF005A00;

// Inclusive bounds, so the outline below reads as the pixels it covers.
void fill(TrayPixels& pixels, int left, int top, int right, int bottom, std::uint32_t colour) {
  for (int y = top; y <= bottom; ++y) {
    for (int x = left; x <= right; ++x) {
      pixels[static_cast<std::size_t>(y * kTrayPictureSize + x)] = colour;
    }
  }
}

UniqueBitmap colour_bitmap(const TrayPixels& pixels) {
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof(header);
  header.bV5Width = kTrayPictureSize;
  header.bV5Height = -kTrayPictureSize;  // top-down, as the pixels are stored
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  UniqueBitmap bitmap(::CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&header),
                                         DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!bitmap || bits == nullptr) {
    throw Failure("EOutOfResources", "Cannot create the tray icon's picture");
  }
  std::memcpy(bits, pixels.data(), sizeof(pixels));
  ::GdiFlush();
  return bitmap;
}

// The AND mask for systems that draw without the alpha channel: set where the picture is
// transparent. Monochrome rows are padded to 16 bits, which 16 pixels fill exactly.
UniqueBitmap mask_bitmap(const TrayPixels& pixels) {
  std::array<std::uint8_t, kTrayPictureSize * kTrayPictureSize / 8> bits{};
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    if ((pixels[i] >> 24) == 0) {
      bits[i / 8] |= static_cast<std::uint8_t>(0x80U >> (i % 8));
    }
  }
  return UniqueBitmap(::CreateBitmap(kTrayPictureSize, kTrayPictureSize, 1, 1, bits.data()));
}

}  // namespace

TrayPixels tray_picture_pixels(int phase) {
  const bool first = phase % 2 == 0;
  TrayPixels pixels{};
  fill(pixels, 3, 0, 12, 15, kOutline);
  fill(pixels, 4, 1, 11, 14, kCase);
  for (int bay = 0; bay < 2; ++bay) {
    const int top = 2 + bay * 5;
    fill(pixels, 5, top, 7, top + 2, kBay);
    const bool on = (bay == 0) == first;
    fill(pixels, 9, top, 10, top + 2, on ? kLit : kDark);
  }
  // The power light stays on.
  fill(pixels, 5, 12, 6, 13, kLit);
  return pixels;
}

UniqueIcon make_tray_icon(int phase) {
  const TrayPixels pixels = tray_picture_pixels(phase);
  const UniqueBitmap colour = colour_bitmap(pixels);
  const UniqueBitmap mask = mask_bitmap(pixels);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = colour.get();
  info.hbmMask = mask.get();
  UniqueIcon icon(::CreateIconIndirect(&info));
  if (!mask || !icon) {
    throw Failure("EOutOfResources", "Cannot create the tray icon");
  }
  return icon;
}

}  // namespace merovan::shell::win32
