#pragma once

namespace gavelry {

struct FitResult {
  int width;
  int height;
  bool needsScaling;
};

// The size a width x height picture takes when its longer side is brought
// down to `bound`. Only a side strictly greater than the bound triggers
// scaling; a picture that fits keeps its size. The other side is
// round(side * bound / longer) in double, halves rounded up, and may come out
// as 0 for a very elongated picture (callers decide what to draw then).
FitResult fitWithin(int width, int height, int bound);

} // namespace gavelry
