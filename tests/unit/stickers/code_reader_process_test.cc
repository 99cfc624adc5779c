/*
 * Follows a photo through sticker reading when its codes are found by a separate helper process.
 * Small shell scripts stand in for the reader to stage helpers that exit, sleep or freeze, and the
 * tests check that find() then fails within seconds instead of hanging. Other tests check what
 * readStickerCode makes of a finder's answer, how readingFromCodes settles on one reading among
 * several codes, and that the byte format refuses cut or impossible input.
 */
#include "stickers/code_reader_process.h"

#include "stickers/sticker_code_reader.h"
#include "support/sticker_photos.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

namespace gavelry {
namespace {

using Kind = StickerReading::Kind;

GreyImage qrPhoto(const std::string &text) {
  StickerPhotoPlan plan;
  plan.text = text;
  plan.width = 800;
  plan.height = 600;
  plan.codeShare = 0.3;
  auto grey = stickerGreyImage(makeStickerPhoto(plan));
  EXPECT_TRUE(grey.has_value());
  return grey.value_or(GreyImage{});
}

std::filesystem::path script(const TempDir &dir, const char *name, const char *body) {
  const auto path = dir.path() / name;
  // The stream is a temporary, so the script is written and closed when this statement ends. Linux
  // refuses to execute a file still open for writing, so a stream kept alive here could fail the
  // helper's start.
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0700);
  return path;
}

// A photo as the scan sends it, far more than a socket holds: writing it
// waits for the helper to read.
GreyImage largePhoto() {
  return GreyImage{2000, 1500, std::string(std::size_t{2000} * 1500, '\x80')};
}

// Whether the helper wrote its line to the FIFO at `path` within 10 s.
bool heardFrom(const std::filesystem::path &path) {
  // Non-blocking, so the open returns at once even if no helper has opened the other end; a
  // blocking open would wait outside the 10 s limit. The helper's own open for writing waits for
  // this one.
  const int fifo = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fifo < 0) return false;
  pollfd line{fifo, POLLIN, 0};
  const bool heard = ::poll(&line, 1, 10'000) > 0;
  ::close(fifo);
  return heard;
}

TEST(CodeReaderProcesses, FindsTheCodesInAHelperKeptBetweenPhotos) {
  CodeReaderProcesses helpers(GAVELRY_STICKER_READER);
  for (const char *text : {"LOT 7", "LOT 8"}) {
    const auto codes = helpers.find(qrPhoto(text));
    ASSERT_TRUE(codes.ok()) << codes.error().message;
    EXPECT_EQ(codes.value(), (std::vector<FoundCode>{{true, false, text}}));
  }
  // A photo without codes is a success with an empty list, not an error as from a failed helper.
  const auto blank = helpers.find(GreyImage{64, 64, std::string(64 * 64, '\x80')});
  ASSERT_TRUE(blank.ok());
  EXPECT_TRUE(blank.value().empty());
}

TEST(CodeReaderProcesses, AHelperThatDiesOrFallsSilentFailsThatPhotoOnly) {
  TempDir dir;
  const GreyImage image{8, 8, std::string(64, '\0')};
  CodeReaderProcesses dies(script(dir, "dies", "exit 3"));
  EXPECT_FALSE(dies.find(image).ok());
  EXPECT_FALSE(dies.find(image).ok()); // a fresh helper each time, no SIGPIPE

  // With exec the sleep takes over the shell's process, so ending the helper leaves no child
  // behind. The 5 s bound below lies between the 200 ms limit and the 30 s sleep.
  CodeReaderProcesses silent(script(dir, "silent", "exec sleep 30"),
                             std::chrono::milliseconds(200));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(silent.find(image).ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  CodeReaderProcesses missing(dir.path() / "no-such-reader");
  EXPECT_FALSE(missing.find(image).ok());
}

// The limit covers writing the photo too: a helper that reads nothing, or is
// frozen, fails the photo at the limit, not never.
TEST(CodeReaderProcesses, AHelperThatTakesNothingInFailsThePhotoAtTheLimit) {
  TempDir dir;
  struct Case {
    const char *name;
    const char *body;
  };
  const Case cases[] = {
      {"reads-nothing", "exec sleep 60"},
      {"frozen", "kill -STOP $$"},
  };
  for (const Case &c : cases) {
    CodeReaderProcesses helpers(script(dir, c.name, c.body), std::chrono::milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(helpers.find(largePhoto()).ok()) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.name;
  }
}

// Closing the program stops the helpers: a photo being written to one that
// reads nothing fails at once, not at its 30 s, and no later photo starts one.
TEST(CodeReaderProcesses, StopEndsTheFindUnderWayAndEveryLaterOne) {
  TempDir dir;
  const auto fifo = dir.path() / "started";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string body = "echo started > '" + fifo.string() + "'; exec sleep 60";
  CodeReaderProcesses helpers(script(dir, "reads-nothing", body.c_str()));
  std::optional<bool> found;
  std::thread finding([&] { found = helpers.find(largePhoto()).ok(); });
  // Waits until the helper runs, so that stop() interrupts a find under way rather than coming
  // before it has begun.
  const bool started = heardFrom(fifo);
  const auto start = std::chrono::steady_clock::now();
  helpers.stop();
  finding.join();
  // Checked only after join(): an ASSERT that returned while the thread was still joinable would
  // make its destructor call std::terminate.
  EXPECT_TRUE(started) << "the helper never ran";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(found, false);

  const auto later = helpers.find(GreyImage{8, 8, std::string(64, '\0')});
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error().message, CodeReaderProcesses::kStoppedMessage);
}

TEST(ReadStickerCode, APhotoTheFinderCouldNotLookAtIsNotRead) {
  StickerPhotoPlan plan;
  plan.text = "LOT 9";
  plan.width = 800;
  plan.height = 600;
  plan.codeShare = 0.3;
  const std::string photo = makeStickerPhoto(plan);
  // A finder that returns nullopt could not look, which gives NotRead; an empty list of codes
  // means Plain instead.
  EXPECT_EQ(readStickerCode(photo, [](const GreyImage &) { return std::nullopt; }).kind,
            Kind::NotRead);
  const auto helpers = std::make_shared<CodeReaderProcesses>(GAVELRY_STICKER_READER);
  EXPECT_EQ(readStickerCode(photo, processCodeFinder(helpers)),
            (StickerReading{Kind::Sticker, "9"}));
}

TEST(ReadingFromCodes, TheFirstUsableNumberCounts) {
  struct Case {
    std::vector<FoundCode> codes;
    StickerReading reading;
  };
  // A code without a usable number does not end the search: "" followed by "7" gives 7. Without a
  // later number, the overlong text gives Unreadable.
  const Case cases[] = {
      {{}, {Kind::Plain, {}}},
      {{{true, false, "LOT 5"}}, {Kind::Sticker, "5"}},
      {{{false, false, "#6"}}, {Kind::Sticker, "6"}},
      {{{false, false, ""}, {true, false, "7"}}, {Kind::Sticker, "7"}},
      {{{false, false, "a text far too long for a lot number"}}, {Kind::Unreadable, {}}},
      {{{true, true, ""}}, {Kind::Unreadable, {}}},
      {{{false, true, "12"}}, {Kind::Plain, {}}}, // a linear misread in a texture
  };
  for (const auto &c : cases) {
    EXPECT_EQ(readingFromCodes(c.codes), c.reading);
  }
}

TEST(FoundCodesWire, RoundTripsAndRefusesWhatIsCut) {
  // The explicit length of 2 keeps the NUL byte; built from the bare literal, the string would be
  // empty.
  const std::vector<FoundCode> codes = {{true, false, "LOT 1"},
                                        {false, true, std::string("\0\n", 2)}};
  const std::string answer = encodeFoundCodes(codes);
  EXPECT_EQ(decodeFoundCodes(answer), codes);
  EXPECT_EQ(decodeFoundCodes(encodeFoundCodes({})), std::vector<FoundCode>{});
  EXPECT_FALSE(decodeFoundCodes(answer.substr(0, answer.size() - 1)));
  EXPECT_FALSE(decodeFoundCodes(answer + "x"));

  const std::string request = encodeGreyImage({3, 2, "abcdef"});
  EXPECT_EQ(greyImageBodySize(request.substr(0, 8)), 6u);
  EXPECT_EQ(request.substr(8), "abcdef");
  EXPECT_FALSE(greyImageBodySize(encodeGreyImage({0, 2, ""}).substr(0, 8)));
  // 60000 x 60000 asks for 3,600,000,000 bytes, more than a 32-bit int holds, and is refused from
  // the 8-byte header alone.
  EXPECT_FALSE(greyImageBodySize(encodeGreyImage({60000, 60000, ""}).substr(0, 8)));
}

} // namespace
} // namespace gavelry
