// Writes a batch store the program restores at start, for benchmarks that
// need a large batch in the running program:
//
//   gavelry_seed_batch FILE [--pool N] [--lots M] [--photos-per-lot K] [--photo JPEG]
//
// FILE is the batch database ($XDG_DATA_HOME/gavelry/batch.sqlite3); it is
// replaced. Defaults: 2000 pool photos, 500 lots of 2 photos. Every photo's
// bytes are the same tiny JPEG, and its thumbnail a 240 x 180 JPEG of noise
// of about 15 kB, as intake makes them: the page has real thumbnails to load,
// and the store holds what their rows cost. With --photo, every photo's bytes
// are that file's instead, for an export with something to scale. The lists
// are written as the program's saves write them.

#include "catalog/batch_codec.h"
#include "catalog/batch_store.h"
#include "catalog/record_id.h"
#include "catalog/saved_rows.h"
#include "seeded_lot.h"

#include <vips/vips.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace gavelry;

// A 64x64 grey JPEG, made once.
std::string tinyJpeg() {
  VipsImage *grey = nullptr;
  void *buffer = nullptr;
  std::size_t length = 0;
  if (vips_grey(&grey, 64, 64, nullptr) != 0 ||
      vips_jpegsave_buffer(grey, &buffer, &length, "Q", 75, nullptr) != 0) {
    std::fprintf(stderr, "libvips: %s\n", vips_error_buffer());
    std::exit(1);
  }
  std::string bytes(static_cast<const char *>(buffer), length);
  g_free(buffer);
  g_object_unref(grey);
  return bytes;
}

// A thumbnail as intake makes them: 240 x 180, JPEG quality 80, of noise
// that compresses about as a photo's does (about 15 kB).
std::string realisticThumbnail() {
  VipsImage *noise = nullptr;
  VipsImage *bytes = nullptr;
  void *buffer = nullptr;
  std::size_t length = 0;
  if (vips_gaussnoise(&noise, 240, 180, "mean", 128.0, "sigma", 24.0, nullptr) != 0 ||
      vips_cast_uchar(noise, &bytes, nullptr) != 0 ||
      vips_jpegsave_buffer(bytes, &buffer, &length, "Q", 80, nullptr) != 0) {
    std::fprintf(stderr, "libvips: %s\n", vips_error_buffer());
    std::exit(1);
  }
  std::string out(static_cast<const char *>(buffer), length);
  g_free(buffer);
  g_object_unref(bytes);
  g_object_unref(noise);
  return out;
}

int run(const fs::path &file, int poolCount, int lotCount, int perLot, const char *photoFile) {
  for (const char *suffix : {"", "-wal", "-shm"})
    fs::remove(fs::path(file.string() + suffix));
  if (file.has_parent_path()) fs::create_directories(file.parent_path());

  const std::string thumbnail = realisticThumbnail();
  std::string jpeg = tinyJpeg();
  if (photoFile) {
    std::ifstream in(photoFile, std::ios::binary);
    jpeg.assign(std::istreambuf_iterator<char>(in), {});
    if (!in.good() && !in.eof()) {
      std::fprintf(stderr, "cannot read %s\n", photoFile);
      return 1;
    }
  }
  RecordIdSource ids(7);
  BatchDatabase database(file);
  int serial = 0;

  auto photo = [&]() -> PoolImage {
    PoolImage image;
    image.id = ids.next(1'700'000'000'000 + serial);
    image.name = "IMG_" + std::to_string(10000 + serial) + ".JPG";
    image.file = {image.name, static_cast<std::int64_t>(jpeg.size()), "image/jpeg", image.id};
    ++serial;
    if (Status stored = database.putPhoto({image.id, image.name, image.file.size, image.file.type,
                                           jpeg, "image/jpeg", thumbnail});
        !stored.ok()) {
      std::fprintf(stderr, "%s\n", stored.error().message.c_str());
      std::exit(1);
    }
    return image;
  };

  std::vector<PoolImage> pool;
  for (int i = 0; i < poolCount; ++i)
    pool.push_back(photo());
  std::vector<Lot> lots;
  for (int i = 0; i < lotCount; ++i) {
    Lot lot = bench::seededLot(ids.next(1'700'000'500'000 + i), std::to_string(i + 1),
                               "Victorian mahogany mantel clock " + std::to_string(i + 1));
    for (int j = 0; j < perLot; ++j)
      lot.images.push_back(photo());
    lots.push_back(std::move(lot));
  }
  if (Status written = database.writeRows(encodeRowSave(SavedRows().changes(pool, lots)));
      !written.ok()) {
    std::fprintf(stderr, "%s\n", written.error().message.c_str());
    return 1;
  }
  database.close();
  std::printf("seeded %s: %d pool photos, %d lots with %d photos each (%zu-byte JPEG, "
              "%zu-byte thumbnail)\n",
              file.c_str(), poolCount, lotCount, perLot, jpeg.size(), thumbnail.size());
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  if (VIPS_INIT(argv[0]) != 0) return 1;
  int pool = 2000;
  int lots = 500;
  int perLot = 2;
  const char *photo = nullptr;
  const char *file = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (i + 1 < argc && std::strcmp(argv[i], "--pool") == 0) {
      pool = std::atoi(argv[++i]);
    } else if (i + 1 < argc && std::strcmp(argv[i], "--lots") == 0) {
      lots = std::atoi(argv[++i]);
    } else if (i + 1 < argc && std::strcmp(argv[i], "--photos-per-lot") == 0) {
      perLot = std::atoi(argv[++i]);
    } else if (i + 1 < argc && std::strcmp(argv[i], "--photo") == 0) {
      photo = argv[++i];
    } else if (!file && argv[i][0] != '-') {
      file = argv[i];
    } else {
      file = nullptr;
      break;
    }
  }
  if (!file) {
    std::fprintf(stderr,
                 "usage: %s FILE [--pool N] [--lots M] [--photos-per-lot K] [--photo JPEG]\n",
                 argv[0]);
    return 2;
  }
  return run(file, pool, lots, perLot, photo);
}
