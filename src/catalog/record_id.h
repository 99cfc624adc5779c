#pragma once

#include <cstdint>
#include <random>
#include <string>

namespace gavelry {

// "<ms since 1970>-<run>-<run>", each run up to nine base-36 digits of a
// uniform random fraction. Opaque: compared only for equality.
//
// Why this shape: it is the form of the ids in stored batches, whose runs
// are what a JavaScript engine prints for Math.random().toString(36) (the
// shortest digits that identify the double, see base36FractionDigits). New
// ids keep that form, so batches saved earlier keep working and old and new
// records mix in one batch.
std::string newRecordId(std::int64_t epochMillis, std::mt19937_64 &random);

// The base-36 digits after the radix point of `fraction` (in [0, 1)), as many
// as identify the number, cut to `maxDigits`. Empty for 0.
std::string base36FractionDigits(double fraction, std::size_t maxDigits);

// Source of identifiers for one UI thread: seeded once from the system.
class RecordIdSource {
public:
  RecordIdSource();
  explicit RecordIdSource(std::uint64_t seed) : random_(seed) {}
  std::string next(std::int64_t epochMillis) { return newRecordId(epochMillis, random_); }

private:
  std::mt19937_64 random_;
};

} // namespace gavelry
