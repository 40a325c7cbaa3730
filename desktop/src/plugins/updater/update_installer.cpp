/*
 * Unpacks a gzip-compressed tar into temporary files beside their targets, then renames them into
 * place in one final pass. install_update_archive walks the entries in archive order, checks each
 * name with relative_name, writes each regular file through stage and hands the result to a local
 * Staging object. Until Staging::commit runs, the installed files keep their content, and an
 * exception on the way lets the Staging destructor delete what was written. The check for the
 * program entry has to come before commit, which relies on it.
 */
#include "plugins/updater/update_installer.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace rookwise_lib::updater {
namespace {

namespace fs = std::filesystem;

struct StagedFile {
  fs::path staged;
  fs::path target;
};

// Removes staged files unless they were committed.
class Staging {
 public:
  // After a commit that failed partway the list still names files that were already renamed;
  // unlinking those old names finds nothing, and the result is ignored.
  ~Staging() {
    for (const StagedFile& file : files_) ::unlink(file.staged.c_str());
    if (program_) ::unlink(program_->staged.c_str());
  }
  void add(StagedFile file) { files_.push_back(std::move(file)); }
  // A second program entry supersedes the first, whose staged file is deleted here because the
  // destructor would no longer know about it.
  void set_program(StagedFile file) {
    if (program_) ::unlink(program_->staged.c_str());
    program_ = std::move(file);
  }
  [[nodiscard]] bool has_program() const { return program_.has_value(); }

  // Needs a program to be set, as program_ is dereferenced unchecked. The renames are separate
  // steps, so files renamed before a failing one stay replaced.
  void commit() {
    // The program goes last, so an earlier failure leaves it as it was.
    files_.push_back(std::move(*program_));
    // The optional still counts as set after the move; without the reset the destructor would
    // treat the moved-from path as a staged file.
    program_.reset();
    for (const StagedFile& file : files_) {
      if (std::rename(file.staged.c_str(), file.target.c_str()) != 0) {
        throw std::runtime_error("cannot replace " + file.target.string() + ": " + std::strerror(errno));
      }
    }
    files_.clear();
  }

 private:
  std::vector<StagedFile> files_;
  std::optional<StagedFile> program_;
};

// The entry's name relative to the install folder, or an error for names that could leave it.
std::string relative_name(const char* raw) {
  std::string name = raw == nullptr ? "" : raw;
  while (name.starts_with("./")) name.erase(0, 2);
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos) {
    throw std::runtime_error("update archive entry \"" + name + "\" is not a relative path");
  }
  // Whole components are compared, so "a..b" passes, while "a/../b" is refused even though it
  // would end up inside the folder.
  for (const auto& part : fs::path(name)) {
    if (part == "..") throw std::runtime_error("update archive entry \"" + name + "\" leaves the install folder");
  }
  return name;
}

void write_all(int fd, const void* data, std::size_t size, const fs::path& path) {
  const auto* bytes = static_cast<const char*>(data);
  // write may take only part of the data: if 4096 of 10000 bytes go out, the next round offers the
  // remaining 5904. An interrupted call is simply repeated.
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
}

StagedFile stage(archive* reader, const fs::path& target, mode_t mode) {
  std::error_code error;
  fs::create_directories(target.parent_path(), error);
  if (error) throw std::runtime_error("cannot create " + target.parent_path().string() + ": " + error.message());
  // The temporary file shares the target's folder so that both are on one filesystem, which rename
  // requires.
  std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
  // mkstemp replaces the X's inside pattern, so pattern names the real file only after this call.
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) throw std::runtime_error("cannot write beside " + target.string() + ": " + std::strerror(errno));
  StagedFile staged{pattern, target};
  // Staging does not own the file until stage returns, so an error in here has to close and delete
  // it locally.
  try {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    int status = ARCHIVE_OK;
    while ((status = archive_read_data_block(reader, &block, &size, &offset)) == ARCHIVE_OK) {
      write_all(fd, block, size, staged.staged);
    }
    if (status != ARCHIVE_EOF) {
      throw std::runtime_error(std::string("the update archive is damaged: ") + archive_error_string(reader));
    }
    // The mask drops group and other write access and the set-id bits: 0775 becomes 0755 and 0664
    // becomes 0644. fsync puts the data on disk before a later rename can expose it.
    if (::fchmod(fd, mode & 0755) != 0 || ::fsync(fd) != 0) {
      throw std::runtime_error("cannot finish " + staged.staged.string() + ": " + std::strerror(errno));
    }
  } catch (...) {
    ::close(fd);
    ::unlink(staged.staged.c_str());
    throw;
  }
  ::close(fd);
  return staged;
}

}  // namespace

void install_update_archive(std::span<const std::uint8_t> archive_bytes, const fs::path& executable,
                            std::string_view package_name) {
  std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), archive_read_free);
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_memory(reader.get(), archive_bytes.data(), archive_bytes.size()) != ARCHIVE_OK) {
    throw std::runtime_error(std::string("the update archive cannot be read as .tar.gz: ") + archive_error_string(reader.get()));
  }
  const fs::path folder = executable.parent_path();
  Staging staging;
  archive_entry* entry = nullptr;
  int status = ARCHIVE_OK;
  while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
    const std::string name = relative_name(archive_entry_pathname(entry));
    const mode_t type = archive_entry_filetype(entry);
    // Folders are not created from their own entries; stage creates the parents of each file, so
    // an empty folder in the archive leaves no trace.
    if (type == AE_IFDIR) continue;
    if (type != AE_IFREG) {
      throw std::runtime_error("update archive entry \"" + name + "\" is a link or special file; only files are installed");
    }
    const std::string trimmed = name.ends_with('/') ? name.substr(0, name.size() - 1) : name;
    const bool is_program = trimmed == package_name;
    // The program goes to the path of the executable even when that file is named differently from
    // the package; other files keep their relative name under the folder.
    StagedFile staged = stage(reader.get(), is_program ? executable : folder / trimmed, archive_entry_perm(entry));
    if (is_program) {
      staging.set_program(std::move(staged));
    } else {
      staging.add(std::move(staged));
    }
  }
  // The loop also stops on warnings and read errors, and only a regular end of the archive may go
  // on to commit.
  if (status != ARCHIVE_EOF) {
    throw std::runtime_error(std::string("the update archive is damaged: ") + archive_error_string(reader.get()));
  }
  if (!staging.has_program()) {
    throw std::runtime_error("update archive does not contain the program \"" + std::string(package_name) + "\"");
  }
  staging.commit();
}

}  // namespace rookwise_lib::updater
