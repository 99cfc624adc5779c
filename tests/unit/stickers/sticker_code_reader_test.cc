/*
 * Runs readStickerCode on drawn photos with known codes, turned and blurred, and on photos and
 * data that hold none. It separates four results: a number, a code without a usable number, no
 * code, and data that could not be read. The last test checks the reduced image made for the
 * service.
 */
#include "stickers/sticker_code_reader.h"

#include "support/sticker_photos.h"

#include <gtest/gtest.h>

#include <string>

namespace gavelry {
namespace {

using Kind = StickerReading::Kind;

StickerPhotoPlan small(StickerCode code, std::string text, double angle, unsigned seed) {
  StickerPhotoPlan plan;
  plan.code = code;
  plan.text = std::move(text);
  // The printed number is the same whatever the code holds, so a result of "102" or "103" can only
  // come from the code.
  plan.printed = "101";
  plan.angle = angle;
  plan.blur = 1.0;
  plan.width = 1600;
  plan.height = 1200;
  plan.seed = seed;
  plan.codeShare = 0.25;
  return plan;
}

TEST(ReadStickerCode, ReadsEachKindOfCodeTurnedAndBlurred) {
  struct Case {
    StickerCode code;
    std::string text;
    double angle;
    std::string lotNumber;
  };
  const Case cases[] = {
      {StickerCode::QR, "LOT 101", 20, "101"},
      {StickerCode::DataMatrix, "102", -15, "102"},
      {StickerCode::Code128, "Lot 103", 25, "103"},
  };
  unsigned seed = 1;
  for (const auto &c : cases) {
    // The seed is fixed for each case, so a failure can be repeated with the same photo.
    const std::string photo = makeStickerPhoto(small(c.code, c.text, c.angle, seed++));
    EXPECT_EQ(readStickerCode(photo), (StickerReading{Kind::Sticker, c.lotNumber}))
        << stickerCodeName(c.code);
  }
}

TEST(ReadStickerCode, ReadsACameraSizedPhotoAtTheReadingSide) {
  StickerPhotoPlan plan;
  plan.code = StickerCode::QR;
  plan.text = "LOT 512";
  plan.printed = "512";
  plan.angle = 30;
  plan.blur = 1.5;
  plan.width = 3200; // over the reading side: scaled on load
  plan.height = 2400;
  plan.seed = 9;
  EXPECT_EQ(readStickerCode(makeStickerPhoto(plan)), (StickerReading{Kind::Sticker, "512"}));
}

TEST(ReadStickerCode, ACodeWithoutAUsableNumberIsAnUnreadableSticker) {
  const std::string photo =
      makeStickerPhoto(small(StickerCode::QR, "THIS IS NOT A LOT NUMBER AT ALL", 0, 4));
  EXPECT_EQ(readStickerCode(photo).kind, Kind::Unreadable);
}

TEST(ReadStickerCode, APhotoWithoutACodeIsPlain) {
  for (unsigned seed = 1; seed <= 3; ++seed) {
    EXPECT_EQ(readStickerCode(makePlainPhoto(1600, 1200, seed)).kind, Kind::Plain) << seed;
  }
}

TEST(ReadStickerCode, WhatIsNotAPictureIsNotRead) {
  EXPECT_EQ(readStickerCode("").kind, Kind::NotRead);
  EXPECT_EQ(readStickerCode("%PDF-1.4 not a photo").kind, Kind::NotRead);
  std::string cut = makePlainPhoto(800, 600, 5);
  // The first third still starts like a picture. It must not pass as Plain, since the lost part
  // could hold a sticker.
  cut.resize(cut.size() / 3);
  EXPECT_EQ(readStickerCode(cut).kind, Kind::NotRead);
}

TEST(StickerServiceImage, IsASmallJpegDataUrl) {
  auto image = stickerServiceImage(makePlainPhoto(1600, 1200, 6), "image/jpeg");
  ASSERT_TRUE(image.ok());
  EXPECT_TRUE(image.value().starts_with("data:image/jpeg;base64,"));
  // The limit applies to the base64 text, which uses 4 characters for 3 bytes, so the JPEG itself
  // stays under about 300 KiB.
  EXPECT_LT(image.value().size(), 400u * 1024);
}

} // namespace
} // namespace gavelry
