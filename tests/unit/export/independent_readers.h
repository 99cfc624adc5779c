#pragma once

// Reads what the export wrote with tools that share no code with it:
// Python's csv and zipfile modules, Info-ZIP's unzip and libarchive's bsdtar.

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace gavelry {

inline std::string shellQuoted(const std::string &text) {
  std::string quoted = "'";
  for (const char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Standard output of `command`; throws when it does not exit with 0.
inline std::string commandOutput(const std::string &command) {
  std::unique_ptr<FILE, int (*)(FILE *)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) throw std::runtime_error("cannot run " + command);
  std::string out;
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) {
    out.append(buffer, n);
  }
  const int status = ::pclose(pipe.release());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("failed (" + std::to_string(status) + "): " + command);
  }
  return out;
}

// Debian's own Python where it is installed: wrappers on PATH (pyenv) can
// take a second to start.
inline std::string pythonCommand() {
  return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

inline nlohmann::json python(const std::string &script, const std::filesystem::path &file) {
  return nlohmann::json::parse(commandOutput(pythonCommand() + " -c " + shellQuoted(script) + " " +
                                             shellQuoted(file.string())));
}

// The rows of a CSV file as Python's csv module reads it (BOM removed).
inline std::vector<std::vector<std::string>> csvRows(const std::filesystem::path &file) {
  return python(R"py(
import csv, json, sys
with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:
    print(json.dumps(list(csv.reader(f))))
)py",
                file)
      .get<std::vector<std::vector<std::string>>>();
}

struct ZipEntry {
  std::string name;
  std::string hexBytes;
  bool stored = false; // method STORE
  bool operator==(const ZipEntry &) const = default;
};

inline std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Every entry of a ZIP archive in directory order, as Python's zipfile
// reads it (CRC checked on read).
inline std::vector<ZipEntry> zipEntries(const std::filesystem::path &file) {
  const auto entries = python(R"py(
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    print(json.dumps([[i.filename, z.read(i).hex(), i.compress_type == zipfile.ZIP_STORED]
                      for i in z.infolist()]))
)py",
                              file);
  std::vector<ZipEntry> out;
  for (const auto &entry : entries)
    out.push_back({entry[0], entry[1], entry[2]});
  return out;
}

inline ZipEntry storedEntry(std::string name, std::string_view bytes) {
  return {std::move(name), hex(bytes), true};
}

// Info-ZIP's own check of every entry.
inline bool unzipTestPasses(const std::filesystem::path &file) {
  return std::system(("unzip -tqq " + shellQuoted(file.string()) + " >/dev/null 2>&1").c_str()) ==
         0;
}

// Python's zipfile unpacks every entry into `folder`; a name the file system
// refuses ("File name too long") fails it.
inline bool extractsWithPython(const std::filesystem::path &file,
                               const std::filesystem::path &folder) {
  const std::string script = "import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])";
  return std::system((pythonCommand() + " -c " + shellQuoted(script) + " " +
                      shellQuoted(file.string()) + " " + shellQuoted(folder.string()) +
                      " >/dev/null 2>&1")
                         .c_str()) == 0;
}

// Info-ZIP's unzip unpacks every entry into `folder`.
inline bool extractsWithUnzip(const std::filesystem::path &file,
                              const std::filesystem::path &folder) {
  return std::system(("unzip -qq -o " + shellQuoted(file.string()) + " -d " +
                      shellQuoted(folder.string()) + " >/dev/null 2>&1")
                         .c_str()) == 0;
}

inline bool bsdtarInstalled() {
  return std::system("command -v bsdtar >/dev/null 2>&1") == 0;
}

// libarchive's bsdtar (libarchive-tools) unpacks every entry into `folder`.
inline bool extractsWithBsdtar(const std::filesystem::path &file,
                               const std::filesystem::path &folder) {
  std::filesystem::create_directories(folder);
  return std::system(("bsdtar -xf " + shellQuoted(file.string()) + " -C " +
                      shellQuoted(folder.string()) + " >/dev/null 2>&1")
                         .c_str()) == 0;
}

} // namespace gavelry
