// The line loop's input buffer: cuts what is read from the client into lines. Private to the
// line loop (line_loop.cpp) and its tests.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tintdock::mcp {

// An allocator whose vectors leave new elements uninitialised: room made for a read is not
// zero-filled first, so a short line touches one page of it rather than the whole chunk.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <typename U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// Cuts the bytes read from the client into lines. Pure: the caller reads into space() and
// reports how much arrived with received(); next() then hands out what is complete.
// A line ends at "\n", and one "\r" before it belongs to the terminator; a last line without
// "\n" comes from finish(). A line longer than the limit is reported as too long, once: as soon
// as its unfinished part passes the limit (its rest is then skipped up to its "\n"), or when it
// arrives whole within one read. A "\r" that ends the unfinished part is not counted yet, so a
// CRLF counts the same whether its two bytes arrive together or apart. Only the unfinished line
// is kept, never more than the limit plus one read.
class LineSplitter {
 public:
  struct Item {
    bool tooLong = false;
    std::string_view line;  // without its terminator; empty when tooLong
  };

  explicit LineSplitter(size_t maxLineBytes) : maxLineBytes_(maxLineBytes) {}

  // The next complete line, or nothing until more input has been received. The view stays
  // valid until the next call.
  std::optional<Item> next();
  // At the end of input: the last line when it had no "\n" (at most once), else nothing.
  std::optional<Item> finish();

  // Room for up to `size` more bytes; then received(n) with the number actually written there.
  char* space(size_t size);
  void received(size_t n) { buffer_.resize(used_ + n); }

 private:
  size_t maxLineBytes_;
  // buffer_[lineStart_, size) is the unfinished line; bytes before scanFrom_ hold no "\n".
  // A vector, not a string: its reserve allocates exactly what is asked for.
  std::vector<char, UninitialisedAllocator<char>> buffer_;
  size_t lineStart_ = 0;
  size_t scanFrom_ = 0;
  size_t used_ = 0;        // the size before space() made room
  bool skipping_ = false;  // inside an over-long line already reported
  bool finished_ = false;
};

}  // namespace tintdock::mcp
