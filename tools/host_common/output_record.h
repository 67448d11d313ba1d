// What a sample camera service wrote in its output folder, so that a later
// run removes a leftover of another run only where it can tell that it
// wrote the file and nobody changed it since: never a user's file of the
// same name.
//
// The record is DIR/<program>.written, a text file beside the outputs: a
// line "<st_dev> <st_ino> <size> <mtime in ns> <name>" for each file the
// tool wrote, as lstat saw it just after the writing, between a header line
// naming the program and an "end" line.
//
//   host_common::OutputRecord record(out_dir, "denoise_host");
//   if (file_run) record.RemoveLeftovers({"clean.y4m", "noisy.nv12"}, input_path);
//   ... write DIR/noisy.y4m ...; record.Wrote("noisy.y4m");
#ifndef VEXA_TOOLS_HOST_COMMON_OUTPUT_RECORD_H_
#define VEXA_TOOLS_HOST_COMMON_OUTPUT_RECORD_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace host_common {

class OutputRecord {
 public:
  // A file as lstat sees it.
  struct Identity {
    uint64_t dev = 0;
    uint64_t ino = 0;
    int64_t size = 0;
    int64_t mtime_ns = 0;
    bool operator==(const Identity& o) const {
      return dev == o.dev && ino == o.ino && size == o.size && mtime_ns == o.mtime_ns;
    }
  };

  // The largest record read; a longer file is no record.
  static constexpr long kMaxBytes = 16 * 1024;

  // Reads `dir`/<program>.written and keeps the files it lists that are
  // still regular files of the listed identity. A record that is missing,
  // malformed, longer than kMaxBytes, a symlink or not a regular file, or
  // another program's, lists nothing. Writes nothing.
  OutputRecord(std::string dir, const std::string& program);

  // Removes `dir`/<name> for each of `names` that the record lists and
  // that is still as listed (lstat: a symlink is never removed), except
  // the file `input_path` (the run's input, which may lie among them); then
  // saves the record. Any other file of those names stays, untouched.
  void RemoveLeftovers(const std::vector<std::string>& names, const char* input_path);

  // Records `dir`/<name>, which this run has just written, as lstat sees
  // it now (a name that is not a regular file, written through a symlink,
  // say, is not recorded), and saves the record.
  void Wrote(const std::string& name);

  const std::string& path() const { return path_; }

  // The file's identity through lstat; false when it is missing or not a
  // regular file.
  static bool Lstat(const std::string& path, Identity* identity);

 private:
  // Rewrites the record in place, without following a symlink. A name
  // that is not a regular file, or one that is not empty and does not
  // start with this program's header line (a file of the user's), is left
  // as it is, and nothing is recorded.
  void Save() const;

  std::string dir_;
  std::string path_;
  std::string header_;
  std::map<std::string, Identity> files_;
};

}  // namespace host_common

#endif  // VEXA_TOOLS_HOST_COMMON_OUTPUT_RECORD_H_
