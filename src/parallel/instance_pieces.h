// The WebAssembly build's helpers: a call's independent pieces, the same
// ones that the native build hands to helper threads, run in other
// instances of the module on worker threads. A piece is a kind (which
// function runs it) and its input bytes; what it gives back is bytes too,
// which its kind turns into exactly what the library would have computed.
//
// The host (lib/wasm/helpers.js) copies each piece offered, lets helper
// instances take it while the thread budget has places for them, and runs
// runPiece there. The library's own request of a piece then takes its
// output, waits for the helper that runs it, or runs it right here when no
// helper has started it (or the helper failed), as the library alone would
// have.
#ifndef PNGSHRINK_SRC_PARALLEL_INSTANCE_PIECES_H_
#define PNGSHRINK_SRC_PARALLEL_INSTANCE_PIECES_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

using Bytes = std::vector<unsigned char>;

// Each kind's number is shared by both sides of the host; add a kind here
// and its case in instance_pieces.cc, or for a call's jobs (jobs.h), its
// runner (setPieceRunner).
enum class PieceKind : uint32_t {
  kFilterTrial = 1,  // instance_trials.cc
  kBlockSplit = 2,   // instance_deflate.cc
  kBlockLZ77 = 3,    // instance_deflate.cc
  kFrame = 4,        // an animation's frame (animation/encode.cc)
};

// Whether any helper may take a piece: the thread budget has more than one
// place, and this is not a helper's instance running a piece. Without
// helpers, laying work out for them is of no use.
bool helpersPossible();

// Hands a piece over to the helpers, `bound` being the bytes it holds at
// most while it runs; among pieces waiting, helpers start the one of
// highest `priority`. Returns its ticket, or -1 when no helper could take
// it: the caller runs it itself.
int offerPiece(PieceKind kind, const Bytes& input, size_t bound,
               double priority);

// For the library's request of an offered piece: its output, waiting while
// a helper runs it. False when no helper had started it (none will now) or
// its helper failed: the caller runs it itself. The ticket is spent.
bool takePiece(int ticket, Bytes& output);

// Where an offered piece is, without waiting: claimed now for the caller
// to run, since no helper had started it (the ticket is spent); running in
// a helper; or ended there (takePiece gives its output, or false when the
// helper failed).
enum class PieceClaim { kClaimed, kRunning, kEnded };
PieceClaim claimPiece(int ticket);

// The piece's output will not be asked for. The ticket is spent.
void dropPiece(int ticket);

// A piece's bytes, written and read in one order (little-endian, as
// WebAssembly is).
class PieceWriter {
 public:
  explicit PieceWriter(Bytes& out) : out_(out) {}
  void u32(uint32_t value) { raw(&value, sizeof value); }
  void u64(uint64_t value) { raw(&value, sizeof value); }
  // A length, then the bytes.
  void bytes(const unsigned char* data, size_t size) {
    u64(size);
    raw(data, size);
  }
  void raw(const void* data, size_t size) {
    const auto* at = static_cast<const unsigned char*>(data);
    out_.insert(out_.end(), at, at + size);
  }

 private:
  Bytes& out_;
};

// Reads what PieceWriter wrote; after a read past the end, ok() is false and
// every read gives zeros.
class PieceReader {
 public:
  PieceReader(const unsigned char* data, size_t size)
      : at_(data), left_(size) {}
  uint32_t u32() {
    uint32_t value = 0;
    raw(&value, sizeof value);
    return value;
  }
  uint64_t u64() {
    uint64_t value = 0;
    raw(&value, sizeof value);
    return value;
  }
  // What bytes() wrote: its start, and its length in `size`; nullptr when
  // it is not all there.
  const unsigned char* bytes(size_t& size) {
    const uint64_t length = u64();
    if (!ok_ || length > left_) {
      ok_ = false;
      size = 0;
      return nullptr;
    }
    const unsigned char* start = at_;
    size = static_cast<size_t>(length);
    at_ += size;
    left_ -= size;
    return start;
  }
  void raw(void* data, size_t size) {
    if (!ok_ || size > left_) {
      ok_ = false;
      return;
    }
    std::memcpy(data, at_, size);
    at_ += size;
    left_ -= size;
  }
  // Whether everything read was there, and nothing is left.
  bool done() const { return ok_ && left_ == 0; }
  bool ok() const { return ok_; }

 private:
  const unsigned char* at_;
  size_t left_;
  bool ok_ = true;
};

// In a helper's instance: runs one piece of each kind. False when its
// input is not one that the caller's instance makes.
bool runFilterTrialPiece(PieceReader& input, Bytes& output);
bool runBlockSplitPiece(PieceReader& input, Bytes& output);
bool runBlockLZ77Piece(PieceReader& input, Bytes& output);

// The runner of a kind whose work a folder above this one does (a call's
// jobs), set by a static of that folder as the module starts: a helper's
// instance runs no call that could set it. Returns true. Natively, where
// helper threads run jobs from their closures, it keeps nothing.
using PieceRunner = bool (*)(PieceReader& input, Bytes& output);
bool setPieceRunner(PieceKind kind, PieceRunner runner);

#endif  // PNGSHRINK_SRC_PARALLEL_INSTANCE_PIECES_H_
