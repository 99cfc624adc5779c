#include "catalog/batch_state.h"
#include "catalog/text.h"
#include "workflow/picked_file.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

namespace gavelry {
namespace {

// A Turkish locale for the test's process, built from the system's locale
// sources into a temporary folder (LOCPATH), so no locale need be installed.
// GLib's locale-dependent case mapping picks Turkish rules in it.
class TurkishLocale {
public:
  TurkishLocale() {
    const std::string command = "localedef -c -i tr_TR -f UTF-8 '" +
                                (dir_.path() / "tr_TR.UTF-8").string() + "' >/dev/null 2>&1";
    static_cast<void>(std::system(command.c_str())); // warnings give a status of 1
    ::setenv("LOCPATH", dir_.path().c_str(), 1);
    previous_ = std::setlocale(LC_CTYPE, nullptr);
    active_ = std::setlocale(LC_CTYPE, "tr_TR.UTF-8") != nullptr;
  }
  TurkishLocale(const TurkishLocale &) = delete;
  TurkishLocale &operator=(const TurkishLocale &) = delete;
  ~TurkishLocale() {
    std::setlocale(LC_CTYPE, previous_.c_str());
    ::unsetenv("LOCPATH");
  }
  bool active() const { return active_; }

private:
  TempDir dir_;
  std::string previous_;
  bool active_ = false;
};

PoolImage named(const std::string &id, const std::string &name) {
  PoolImage image;
  image.id = id;
  image.name = name;
  return image;
}

TEST(ToLowerCase, FollowsUnicodesDefaultRules) {
  struct Case {
    std::string text;
    std::string lower;
  };
  const Case cases[] = {
      {"IMG_0001.JPG", "img_0001.jpg"},
      {"Çay_IMG.jpg", "çay_img.jpg"},
      {"ÉTÉ Ölgemälde", "été ölgemälde"},
      {"ΣΟΦΙΑ", "σοφια"},           // simple mapping: no final sigma
      {"İstanbul", "istanbul"},     // dotted capital I: plain i
      {"\U0001D400", "\U0001D400"}, // no lower case: unchanged
      {std::string("A\xFF"
                   "B"),
       std::string("A\xFF"
                   "B")}, // not UTF-8: kept as it is
      {"", ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(toLowerCase(c.text), c.lower) << c.text;
}

TEST(ToLowerCase, IsTheSameInATurkishLocale) {
  const TurkishLocale turkish;
  ASSERT_TRUE(turkish.active()) << "could not make a Turkish locale with localedef";

  EXPECT_EQ(toLowerCase("Çay_IMG.jpg"), "çay_img.jpg");
  EXPECT_EQ(toLowerCase("ÇİÇEK_FOTO.JPG"), "çiçek_foto.jpg");

  // The pool search finds "img" in a name with a Turkish letter...
  const std::vector<PoolImage> pool = {named("1", "Çay_IMG.jpg"), named("2", "IMG_0002.JPG"),
                                       named("3", "kilim.png")};
  std::vector<std::string> found;
  for (const PoolImage *image : filteredPool(pool, "img"))
    found.push_back(image->id);
  EXPECT_EQ(found, (std::vector<std::string>{"1", "2"}));
  found.clear();
  for (const PoolImage *image : filteredPool(pool, "IMG"))
    found.push_back(image->id);
  EXPECT_EQ(found, (std::vector<std::string>{"1", "2"}));

  // ...and a file's type by its extension is found the same way.
  EXPECT_EQ(mediaTypeForName("Çay.TIF"), "image/tiff");
  EXPECT_EQ(mediaTypeForName("Şişe.JPG"), "image/jpeg");
  EXPECT_EQ(mediaTypeForName("ıslak.GIF"), "image/gif");
}

} // namespace
} // namespace gavelry
