#pragma once

// Photos of lot stickers and photos without one, for the sticker tests and
// the sticker bench. The codes are made with ZXing-C++'s writer and drawn
// with libvips. Knows no GoogleTest.

#include <string>

namespace gavelry {

enum class StickerCode { QR, DataMatrix, Code128 };

const char *stickerCodeName(StickerCode code);

struct StickerPhotoPlan {
  StickerCode code = StickerCode::QR;
  std::string text;    // what the code holds, e.g. "LOT 101"
  std::string printed; // the number printed beside it, e.g. "101"; empty for none
  double angle = 0;    // the sticker's rotation, in degrees
  double blur = 0;     // Gaussian sigma over the whole photo, in pixels
  int width = 4000;
  int height = 3000;
  unsigned seed = 1; // the background and where the sticker lies
  // The code's width as a share of the photo's width.
  double codeShare = 0.16;
  // How far from the middle the sticker may lie, as a share of the room
  // left around it (0: in the middle, 1: anywhere). A sticker photo has the
  // sticker as its subject.
  double offCentre = 0.3;
};

// A JPEG (quality 90) of a white sticker with the code and the printed
// number, turned by `angle`, on a textured background.
std::string makeStickerPhoto(const StickerPhotoPlan &plan);

// A JPEG (quality 90) of a textured surface with a few flat shapes on it:
// edges and stripes, but no code.
std::string makePlainPhoto(int width, int height, unsigned seed);

} // namespace gavelry
