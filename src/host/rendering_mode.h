#pragma once

#include <filesystem>

namespace gavelry {

// How the web view draws. With a GPU, WebKit composites its layers there.
// Without one, every composited frame runs through a software GL driver and
// is copied back whole: typing in a card then cost two to four frames where
// drawing only the changed part of the page straight to memory costs one.
enum class RenderingMode { Composited, Software };

// `override` is GAVELRY_RENDERING ("composited" or "software"), for a GPU
// this cannot see or a driver that draws badly; otherwise composited when
// `driDir` (normally /dev/dri) holds a DRM render node, the device a GPU
// driver draws through, and software when not.
RenderingMode chooseRenderingMode(const char *override,
                                  const std::filesystem::path &driDir = "/dev/dri");

} // namespace gavelry
