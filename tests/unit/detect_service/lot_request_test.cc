/*
 * Tests how the body of a lot request becomes a list of photos. isImageDataUrl decides whether one
 * text is a base64 image data URL, and parseLotRequest reads the JSON around the photos and gives
 * them in order or returns a message saying what is wrong. The tables pair bodies that must be
 * read despite unusual JSON with bodies that must be refused, each with its exact message.
 */
#include "detect_service/lot_request.h"

#include <gtest/gtest.h>

namespace gavelry {
namespace {

TEST(IsImageDataUrl, TellsImageDataUrlsFromOtherText) {
  struct Case {
    const char *text;
    bool image;
  };
  // Parameters such as a charset may stand before the base64 mark, but the payload must not be
  // empty or hold characters from outside base64.
  const Case cases[] = {
      {"data:image/jpeg;base64,/9j/4AAQ+/=", true},
      {"data:image/png;base64,iVBORw0KGgo=", true},
      {"data:image/svg+xml;charset=utf-8;base64,PHN2Zz4=", true},
      {"data:image/jpeg;base64,", false},       // no photo in it
      {"data:image/;base64,AAAA", false},       // no subtype
      {"data:text/plain;base64,AAAA", false},   // not an image
      {"data:image/jpeg,AAAA", false},          // not base64
      {"data:image/jpeg;base64,AA AA", false},  // a space in the payload
      {"data:image/jpeg;base64,AAAA\"", false}, // a quote in the payload
      {"https://example.com/photo.jpg", false},
      {"", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(isImageDataUrl(c.text), c.image) << c.text;
}

TEST(ParseLotRequest, GivesThePhotosInOrder) {
  // The member "extra" is there to show that unknown members are ignored.
  auto photos = parseLotRequest(
      R"({"images": ["data:image/jpeg;base64,AAAA", "data:image/png;base64,BBBB"], "extra": 1})");
  ASSERT_TRUE(photos.ok()) << photos.error().message;
  EXPECT_EQ(photos.value(), (std::vector<std::string>{"data:image/jpeg;base64,AAAA",
                                                      "data:image/png;base64,BBBB"}));
}

TEST(ParseLotRequest, ReadsAnyJsonAroundThePhotos) {
  struct Case {
    const char *name;
    const char *body;
  };
  // This and byteOrderMark are named variables because the table keeps only pointers to their
  // text, which must stay valid through the loop.
  const std::string deep = "{\"x\": " + std::string(300, '[') + std::string(300, ']') +
                           R"(, "images": ["data:image/jpeg;base64,AAAA"]})";
  const std::string byteOrderMark = "\xEF\xBB\xBF{\"images\": [\"data:image/jpeg;base64,AAAA\"]}";
  // The escaped slash shows that JSON escapes are decoded before a photo is checked. When "images"
  // appears twice the last one counts: had the first been used, its 1 would have been refused as
  // photo 1.
  const Case cases[] = {
      {"spaces everywhere", " \n{ \"images\" :\t[ \"data:image/jpeg;base64,AAAA\" ] }\r\n"},
      // Past what the fast reader takes: read by nlohmann alone.
      {"another member nested 300 deep", deep.c_str()},
      {"a byte-order mark", byteOrderMark.c_str()},
      {"an escaped slash", R"({"images": ["data:image\/jpeg;base64,AAAA"]})"},
      {"other members of every kind",
       R"({"lot": {"n": [1, -2.5e3, true, false, null, {}, []]}, "note": "caf\u00e9 \"q\" caf\u00e9 ü",
           "images": ["data:image/jpeg;base64,AAAA"], "z": 0})"},
      {"the last of two", R"({"images": [1], "images": ["data:image/jpeg;base64,AAAA"]})"},
  };
  for (const auto &c : cases) {
    const auto photos = parseLotRequest(c.body);
    ASSERT_TRUE(photos.ok()) << c.name << ": " << photos.error().message;
    EXPECT_EQ(photos.value(), std::vector<std::string>{"data:image/jpeg;base64,AAAA"}) << c.name;
  }
}

TEST(ParseLotRequest, RefusesWhatIsNotALotOfPhotosWithAClearMessage) {
  struct Case {
    const char *body;
    const char *message;
  };
  // The checks run from the outside in: valid JSON, then an object, then an "images" array, then
  // at least one photo, then each photo. So [01] is reported as bad JSON, since a number may not
  // start with 0, while [42] is valid JSON and fails as photo 1. Photos are counted from 1, and
  // one bad photo refuses the whole request, as "photo.jpg" does in second place.
  const Case cases[] = {
      {"not json", "The request body is not JSON"},
      {"[1, 2]", "The request body is not a JSON object"},
      {"\"images\"", "The request body is not a JSON object"},
      {R"({"images": ["data:image/jpeg;base64,AAAA"]} x)", "The request body is not JSON"},
      {R"({"images": ["data:image/jpeg;base64,AAAA"],})", "The request body is not JSON"},
      {R"({"images": ["data:image/jpeg;base64,AAAA)", "The request body is not JSON"},
      {R"({"images": [01]})", "The request body is not JSON"},
      {"{\"images\": [\"data:image/jpeg;base64,\xff\"]}", "The request body is not JSON"},
      {"{}", "The request has no \"images\" array of photo data URLs"},
      {R"({"images": "data:image/jpeg;base64,AAAA"})",
       "The request has no \"images\" array of photo data URLs"},
      {R"({"images": []})", "The request has no photos: the lot needs at least one"},
      {R"({"images": ["data:image/jpeg;base64,AAAA", "photo.jpg"]})",
       "Photo 2 is not an image data URL (data:image/...;base64,...)"},
      {R"({"images": [42]})", "Photo 1 is not an image data URL (data:image/...;base64,...)"},
  };
  for (const auto &c : cases) {
    const auto photos = parseLotRequest(c.body);
    ASSERT_FALSE(photos.ok()) << c.body;
    EXPECT_EQ(photos.error().message, c.message) << c.body;
  }
}

} // namespace
} // namespace gavelry
