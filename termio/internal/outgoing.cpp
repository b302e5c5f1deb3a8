// The gathered bytes' growth and their one write.

#include "termio/internal/outgoing.hpp"

namespace termio::internal {

void GatheredBytes::grow(std::size_t more) {
  std::size_t capacity = capacity_ < 256 ? 256 : capacity_ * 2;
  // With 250 bytes held in a room of 256 and 600 more to come, doubling gives 512, short of the
  // 850 needed, so 850 is taken.
  if (capacity < size_ + more) capacity = size_ + more;
  auto bytes = std::make_unique_for_overwrite<char[]>(capacity);
  if (size_ > 0) std::memcpy(bytes.get(), bytes_.get(), size_);
  bytes_ = std::move(bytes);
  capacity_ = capacity;
}

WriteResult Outgoing::send() {
  // With nothing gathered, an earlier failure is still what the caller gets.
  if (bytes.empty()) return lost;
  const bool hopeless = lost.end == WriteEnd::failed || lost.end == WriteEnd::reader_gone;
  if (!hopeless) {
    const WriteResult result = terminal_write(bytes.view(), stream);
    if (result.end != WriteEnd::written && lost.end == WriteEnd::written) lost = result;
  }
  // Emptied even when the write failed or was skipped, so a later send never repeats these bytes;
  // the room stays for reuse.
  bytes.clear();
  return lost;
}

}  // namespace termio::internal
