/*
 * Stores each object's bytes in a file named by its id, in two steps. receive writes the bytes
 * under a random name in "incoming" and returns an Incoming that owns that file; keep renames it
 * to its final place and ends the ownership. An Incoming dropped before keep deletes its file.
 */
#include "storage/object_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "secrets.hpp"
#include "storage/object_key.hpp"

namespace localbase::storage {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& what, const fs::path& path) {
  // Reads errno, so it must be called before anything else can change it.
  throw std::runtime_error("cannot " + what + " " + path.string() + ": " + std::strerror(errno));
}

}  // namespace

ObjectFiles::ObjectFiles(fs::path root) : root_(std::move(root)) {
  std::error_code error;
  // "incoming" lies inside the root so that keep's rename stays within one file system.
  fs::create_directories(root_ / "incoming", error);
  if (error) throw std::runtime_error("cannot create the object folder " + root_.string() + ": " + error.message());
  ::chmod(root_.c_str(), 0700);
}

ObjectFiles::Incoming::~Incoming() {
  // An empty path means the file was kept or its ownership moved elsewhere.
  if (!path_.empty()) ::unlink(path_.c_str());
}

ObjectFiles::Incoming ObjectFiles::receive(std::string_view bytes) const {
  // Made before the file is opened, so each throw below also removes a partly written file.
  Incoming incoming(root_ / "incoming" / random_token(18));
  const int fd = ::open(incoming.path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) fail("create", incoming.path_);
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t step = ::write(fd, bytes.data() + written, bytes.size() - written);
    // An interrupted write stored nothing and is tried again; a short one just advances `written`.
    if (step < 0 && errno == EINTR) continue;
    if (step <= 0) {
      // close may overwrite errno, which fail still needs for its message.
      const int saved = errno;
      ::close(fd);
      errno = saved;
      fail("write", incoming.path_);
    }
    written += static_cast<std::size_t>(step);
  }
  if (::close(fd) != 0) fail("write", incoming.path_);
  return incoming;
}

void ObjectFiles::keep(Incoming& incoming, std::string_view object_id) const {
  const fs::path target = path_for(object_id);
  if (::rename(incoming.path_.c_str(), target.c_str()) != 0) fail("store the object as", target);
  // Without this the destructor would later unlink a path that is no longer this object's.
  incoming.path_.clear();
}

std::optional<std::string> ObjectFiles::read(std::string_view object_id) const {
  std::ifstream in(path_for(object_id), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return std::move(bytes).str();
}

// The UUID shape rules out slashes and "..", and no id can equal "incoming", so the result is a
// plain file name directly under the root.
fs::path ObjectFiles::path_for(std::string_view object_id) const {
  // Ids come from the database; a value of another shape means something is badly wrong.
  if (!uuid_shaped(object_id)) throw std::logic_error("an object id is not a UUID: " + std::string(object_id));
  return root_ / std::string(object_id);
}

}  // namespace localbase::storage
