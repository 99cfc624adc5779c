/*
 * Replaces files whole, by way of a temporary that is renamed into place. replaceFileContents
 * leaves the work to GLib and turns its error into the system's wording; replaceFileThrough runs
 * the caller's writer on a temporary path and does the rename and cleanup itself.
 */
#include "base/atomic_file.h"

#include <glib.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace gavelry {
namespace {

// GLib hands back a GFileError where the system gave an errno; the two name
// the same causes.
int errnoOf(int fileError) {
  static constexpr std::pair<int, int> kCauses[] = {
      {G_FILE_ERROR_EXIST, EEXIST}, {G_FILE_ERROR_ISDIR, EISDIR},
      {G_FILE_ERROR_ACCES, EACCES}, {G_FILE_ERROR_NAMETOOLONG, ENAMETOOLONG},
      {G_FILE_ERROR_NOENT, ENOENT}, {G_FILE_ERROR_NOTDIR, ENOTDIR},
      {G_FILE_ERROR_NXIO, ENXIO},   {G_FILE_ERROR_NODEV, ENODEV},
      {G_FILE_ERROR_ROFS, EROFS},   {G_FILE_ERROR_TXTBSY, ETXTBSY},
      {G_FILE_ERROR_FAULT, EFAULT}, {G_FILE_ERROR_LOOP, ELOOP},
      {G_FILE_ERROR_NOSPC, ENOSPC}, {G_FILE_ERROR_NOMEM, ENOMEM},
      {G_FILE_ERROR_MFILE, EMFILE}, {G_FILE_ERROR_NFILE, ENFILE},
      {G_FILE_ERROR_BADF, EBADF},   {G_FILE_ERROR_INVAL, EINVAL},
      {G_FILE_ERROR_PIPE, EPIPE},   {G_FILE_ERROR_AGAIN, EAGAIN},
      {G_FILE_ERROR_INTR, EINTR},   {G_FILE_ERROR_IO, EIO},
      {G_FILE_ERROR_PERM, EPERM},   {G_FILE_ERROR_NOSYS, ENOSYS},
  };
  for (const auto &[cause, error] : kCauses)
    if (cause == fileError) return error;
  // Codes outside the table, such as G_FILE_ERROR_FAILED, become a general input/output error.
  return EIO;
}

} // namespace

Status replaceFileContents(const std::filesystem::path &file, std::string_view bytes, int mode) {
  GError *failure = nullptr;
  const auto flags = static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT |
                                                        G_FILE_SET_CONTENTS_DURABLE);
  // The length is passed explicitly, so the bytes may contain NULs and need no terminator.
  if (g_file_set_contents_full(file.c_str(), bytes.data(), static_cast<gssize>(bytes.size()), flags,
                               mode, &failure)) {
    return {};
  }
  // The code is read before g_clear_error frees the error. GFileError codes mean something only
  // within their own domain, hence the check.
  const int error =
      failure != nullptr && failure->domain == G_FILE_ERROR ? errnoOf(failure->code) : EIO;
  g_clear_error(&failure);
  return Error{std::generic_category().message(error)};
}

Status
replaceFileThrough(const std::filesystem::path &file,
                   const std::function<Status(const std::filesystem::path &temporary)> &write,
                   const std::function<Error(const std::error_code &)> &renameFailed) {
  // In the same directory as the target, since a rename cannot cross file systems: "a.db" is
  // written as "a.db.tmp".
  const std::filesystem::path temporary = file.string() + ".tmp";
  std::error_code ec;
  std::filesystem::remove(temporary, ec);
  Status written = write(temporary);
  if (written.ok()) {
    std::filesystem::rename(temporary, file, ec);
    // Turning the status into an error here also sends a failed rename through the cleanup below.
    if (ec) written = renameFailed(ec);
  }
  if (!written.ok()) {
    // A failed cleanup is dropped, so the caller gets the error that came first.
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
  }
  return written;
}

} // namespace gavelry
