#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace gavelry {

// The entry names of one archive, given photo after photo in export order,
// so that no two photos share a name and none is lost. A lot number counts
// its photos on across the lots that share it (lot 10's four photos are
// 10-1 ... 10-4, another lot 10's go on with 10-5); a name another lot's photo
// already has (lot 1's photo 11 and lot 11's photo 1 are both "111.jpg" with
// no separator) makes the later photo take the next free position.
class ArchiveNames {
public:
  explicit ArchiveNames(std::string pattern) : pattern_(std::move(pattern)) {}

  struct Named {
    std::string entry;
    bool shortened = false; // a part of the name was cut to fit
    // The lot (as numbered by the caller) whose photo had the name this one
    // would have had; none when the first choice was free.
    std::optional<std::size_t> clashedWith;
  };

  // The entry of the next photo of the lot numbered `lot` by the caller,
  // whose lot number is `lotNumber`.
  Named next(std::size_t lot, std::string_view lotNumber, std::string_view photoName);

private:
  // Takes `entry` for `lot` when neither it nor a folder of it clashes with
  // a name already given.
  bool claim(const std::string &entry, std::size_t lot);

  // Looked up by a view, without a copy: the check names every photo of the
  // batch at each change the cards are told of.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };
  template <typename T>
  using ByText = std::unordered_map<std::string, T, TextHash, std::equal_to<>>;

  std::string pattern_;
  ByText<std::size_t> lastPosition_;        // by lot number
  ByText<std::size_t> owners_;              // entry -> lot
  std::unordered_set<std::string> folders_; // without the "/"
};

} // namespace gavelry
