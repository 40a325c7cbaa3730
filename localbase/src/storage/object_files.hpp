#pragma once
// The bytes of stored objects, one file per object under <data folder>/storage, named by the
// object's id (a UUID the database gave it), never by anything a client sent. A new upload is
// written whole beside the objects first and moved into place only after its database row is
// committed, so a failed upload leaves neither a row without bytes nor half a file.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace localbase::storage {

class ObjectFiles {
 public:
  // Creates the folder (private to this user) when missing. Throws std::runtime_error.
  explicit ObjectFiles(std::filesystem::path root);

  // Bytes written to a private file, not yet an object; removed unless kept.
  class Incoming {
   public:
    Incoming(Incoming&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    Incoming& operator=(Incoming&&) = delete;
    ~Incoming();

   private:
    friend class ObjectFiles;
    explicit Incoming(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
  };

  // Throws std::runtime_error when the bytes cannot be written (disk full, permissions).
  [[nodiscard]] Incoming receive(std::string_view bytes) const;
  // Makes the bytes the content of the object, replacing what it held. Throws std::runtime_error.
  void keep(Incoming& incoming, std::string_view object_id) const;
  // The object's content; nothing when there is no file for it.
  [[nodiscard]] std::optional<std::string> read(std::string_view object_id) const;

 private:
  [[nodiscard]] std::filesystem::path path_for(std::string_view object_id) const;

  std::filesystem::path root_;
};

}  // namespace localbase::storage
