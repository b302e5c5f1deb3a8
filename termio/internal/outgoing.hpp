// The display's bytes on their way to the terminal: gathered, then sent in one
// write (kilo's append buffer), so that a whole operation reaches the screen
// at once and a run costs a few writes.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

#include "termio/internal/writer.hpp"

namespace termio::internal {

// The bytes gathered since the last write. The appends are inline: those of
// std::string are calls into the C++ runtime, one for every byte drawn.
class GatheredBytes {
 public:
  GatheredBytes& operator+=(char byte) {
    if (size_ == capacity_) grow(1);
    bytes_[size_++] = byte;
    return *this;
  }
  GatheredBytes& operator+=(std::string_view text) {
    if (capacity_ - size_ < text.size()) grow(text.size());
    std::memcpy(bytes_.get() + size_, text.data(), text.size());
    size_ += text.size();
    return *this;
  }
  // Room for `capacity` bytes in all, so that a whole screen grows nothing.
  void reserve(std::size_t capacity) {
    if (capacity > capacity_) grow(capacity - size_);
  }
  // Room for `most` more bytes, written from the pointer returned; close_at
  // then takes them in up to where the writing stopped. A run of cells goes
  // in that way without a look at the room for every byte.
  char* room(std::size_t most) {
    if (capacity_ - size_ < most) grow(most);
    return bytes_.get() + size_;
  }
  void close_at(const char* end) { size_ = static_cast<std::size_t>(end - bytes_.get()); }
  std::string_view view() const { return {bytes_.get(), size_}; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear() { size_ = 0; }

 private:
  void grow(std::size_t more);

  std::unique_ptr<char[]> bytes_;  // the bytes, size_ of them in use
  std::size_t size_ = 0;           // bytes gathered
  std::size_t capacity_ = 0;       // room in bytes_
};

// Where the gathered bytes go, and how the writes went.
struct Outgoing {
  GatheredBytes bytes;             // gathered since the last write
  Stream stream = Stream::output;  // the report without a terminal goes to standard error
  WriteResult lost;                // the first write that did not go through; written while all did

  // Sends every byte gathered, in one write; the first write of the run that
  // did not go through. After a failure nothing more is tried; a write broken
  // off by a break still is, without waiting.
  WriteResult send();
};

}  // namespace termio::internal
