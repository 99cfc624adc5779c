/*
 * Checks the embedded page files and the look-up that serves them. The first tests compare
 * uiBundle() with the build's output folder, read from disk, so that folder must hold the same
 * build as the one embedded. The later ones pass serveAsset small tables made on the spot, whole
 * or spoiled on purpose, so that look-up rules and error messages can be checked without depending
 * on the real page.
 */
#include "app/ui_bundle.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace gavelry {
namespace {

std::string builtFile(const std::string &path) {
  // The leading "/" has to go: joining a path with an absolute one would discard the output
  // folder. An empty path would make substr throw.
  std::ifstream in(std::filesystem::path(GAVELRY_UI_OUT) / path.substr(1), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string pathEndingWith(std::string_view extension) {
  for (const auto &file : uiBundle()) {
    if (file.path.ends_with(extension)) return std::string(file.path);
  }
  // An empty string means no match, which the starts_with checks on the script and style sheet
  // turn into a failure.
  return {};
}

TEST(UiBundle, HoldsTheThreeBuiltFilesEachDecompressingToTheBuiltBytes) {
  ASSERT_EQ(uiBundle().size(), 3u);
  for (const auto &file : uiBundle()) {
    const std::string path(file.path);
    // The comparison is strict, so a file stored as it is, or one that grew when compressed, fails
    // here.
    EXPECT_LT(file.data.size(), file.originalSize) << path << " is stored compressed";
    const auto bytes = brotliDecompress(file.data, file.originalSize);
    ASSERT_TRUE(bytes.ok()) << path;
    EXPECT_EQ(bytes.value(), builtFile(path)) << path;
  }
}

TEST(UiBundle, EntryDocumentNamesTheScriptAndStyleSheet) {
  const std::string script = pathEndingWith(".js");
  const std::string style = pathEndingWith(".css");
  ASSERT_TRUE(script.starts_with("/assets/index-")) << script;
  ASSERT_TRUE(style.starts_with("/assets/index-")) << style;
  const std::string html = serveAsset(uiBundle(), "/index.html").value().bytes;
  EXPECT_NE(html.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(html.find("<title>Gavelry</title>"), std::string::npos);
  EXPECT_NE(html.find("<script type=\"module\" crossorigin src=\"" + script + "\">"),
            std::string::npos);
  EXPECT_NE(html.find("crossorigin href=\"" + style + "\""), std::string::npos);
  EXPECT_NE(html.find("<div id=\"root\"></div>"), std::string::npos);
}

TEST(ServeAsset, ServesTheBuiltFilesWithTheirMediaTypes) {
  const std::pair<std::string, std::string> cases[] = {
      {"/index.html", "text/html"},
      {pathEndingWith(".js"), "text/javascript"},
      {pathEndingWith(".css"), "text/css"},
      {"/favicon.ico", "text/html"}, // asked for by the web view itself
  };
  for (const auto &[path, mediaType] : cases) {
    const Asset asset = serveAsset(uiBundle(), path).value();
    EXPECT_EQ(asset.mediaType, mediaType) << path;
    // An unknown path is answered with the entry document, so its bytes are compared with
    // index.html and not with a file of its own name.
    EXPECT_EQ(asset.bytes, builtFile(path == "/favicon.ico" ? "/index.html" : path)) << path;
  }
}

// A table of distinct small documents, so each look-up rule shows which
// file it found.
struct Table {
  // Owns the compressed bytes that the entries in `files` only point into, so the table must
  // outlive any entry copied out of it.
  std::vector<std::string> compressed;
  std::vector<EmbeddedFile> files;

  Table(std::initializer_list<std::string_view> paths) {
    // Without this, growing the vector would move the strings, and a short string can keep its
    // bytes inside the object itself, which would leave earlier entries in `files` pointing at
    // freed memory.
    compressed.reserve(paths.size());
    for (std::string_view path : paths) {
      const std::string body = "body of " + std::string(path);
      std::string out(BrotliEncoderMaxCompressedSize(body.size()), '\0');
      // Goes in as the room available and comes back as the number of bytes written, to which
      // `out` is then cut.
      size_t size = out.size();
      BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, body.size(),
                            reinterpret_cast<const uint8_t *>(body.data()), &size,
                            reinterpret_cast<uint8_t *>(out.data()));
      out.resize(size);
      compressed.push_back(std::move(out));
      const auto &bytes = compressed.back();
      // The path is kept as a view, so callers pass string literals. The last value is the size
      // before compression: 19 for "/about.html", whose body is "body of /about.html".
      files.push_back({path,
                       {reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size()},
                       body.size()});
    }
  }
};

TEST(ServeAsset, LookUpRules) {
  const Table table{"/index.html", "/about.html", "/help/index.html", "/assets/app.js",
                    "/assets/site.css"};
  struct Case {
    std::string path;
    std::string found;
    std::string mediaType;
  };
  const Case cases[] = {
      {"/", "/index.html", "text/html"}, // the root
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/assets/app.js", "/assets/app.js", "text/javascript"},
      {"/assets/site.css", "/assets/site.css", "text/css"},
      {"/assets/app.js/", "/assets/app.js", "text/javascript"}, // one trailing "/" dropped
      {"/about", "/about.html", "text/html"},                   // path + ".html"
      {"/help", "/help/index.html", "text/html"},               // path + "/index.html"
      {"/help/", "/help/index.html", "text/html"},
      {"/favicon.ico", "/index.html", "text/html"}, // unknown: the entry document
      {"/assets", "/index.html", "text/html"},
      {"/assets/app.js//", "/index.html", "text/html"}, // only one "/" is dropped
  };
  for (const auto &c : cases) {
    const Asset asset = serveAsset(table.files, c.path).value();
    // Each body holds its own path, so the bytes alone tell which entry was chosen. For "/assets"
    // there is no such file, no "/assets.html" and no "/assets/index.html", which leaves the entry
    // document.
    EXPECT_EQ(asset.bytes, "body of " + c.found) << c.path;
    EXPECT_EQ(asset.mediaType, c.mediaType) << c.path;
  }
}

// A damaged bundle is an answer the web view shows, not a crash in its
// callback: a file that does not decompress, one cut short, no entry document.
TEST(ServeAsset, ADamagedBundleIsAnErrorNamingWhatToDo) {
  const Table whole{"/index.html", "/assets/app.js"};
  const EmbeddedFile &script = whole.files[1];
  const unsigned char garbage[] = {1, 2, 3, 4};
  const EmbeddedFile corrupt[] = {{"/index.html", garbage, 10}};
  // Half of a valid stream with the right size stated: the decoder runs out of input before the
  // end.
  const EmbeddedFile cutShort[] = {
      whole.files[0],
      {script.path, script.data.first(script.data.size() / 2), script.originalSize}};
  // The stream itself is whole, but its 22 bytes are announced as 23, so a size that merely fits
  // is not enough; it must match exactly.
  const EmbeddedFile longerThanSaid[] = {whole.files[0],
                                         {script.path, script.data, script.originalSize + 1}};
  const EmbeddedFile noEntry[] = {script};
  struct Case {
    // A view, so that arrays of different lengths fit in one table of cases. The arrays above must
    // live until the loop ends.
    std::span<const EmbeddedFile> table;
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {corrupt, "/", "The page's file /index.html is damaged in this copy of Gavelry"},
      {cutShort, "/assets/app.js", "The page's file /assets/app.js is damaged"},
      {longerThanSaid, "/assets/app.js", "The page's file /assets/app.js is damaged"},
      {noEntry, "/", "This copy of Gavelry holds no page to show: reinstall it"},
      {noEntry, "/favicon.ico", "This copy of Gavelry holds no page to show"},
  };
  for (const auto &c : cases) {
    const auto asset = serveAsset(c.table, c.path);
    ASSERT_FALSE(asset.ok()) << c.message;
    EXPECT_TRUE(asset.error().message.starts_with(c.message)) << asset.error().message;
    EXPECT_TRUE(asset.error().message.ends_with("reinstall it")) << asset.error().message;
  }
  EXPECT_TRUE(serveAsset(whole.files, "/assets/app.js").ok()) << "the same files, whole";
  // A missing entry document matters only to paths that fall back to it; a direct match is still
  // served.
  EXPECT_TRUE(serveAsset(noEntry, "/assets/app.js").ok()) << "a file that is there";
}

} // namespace
} // namespace gavelry
