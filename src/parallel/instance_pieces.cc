// Both sides of a piece's trip through the host: the calling instance's
// imports, and the export that a helper's instance runs it with.
#include "parallel/instance_pieces.h"

#include <cstdlib>
#include <iterator>

extern "C" {
// lib/wasm/helpers.js. Lengths and tickets are 32-bit, as the memory is; a
// bound travels as a double, since it may pass 4 GiB.
__attribute__((import_module("pngshrink"), import_name("helperPlaces"))) int
hostHelperPlaces();
__attribute__((import_module("pngshrink"), import_name("offerPiece"))) int
hostOfferPiece(uint32_t kind, const unsigned char* input, size_t size,
               double bound, double priority);
__attribute__((import_module("pngshrink"), import_name("awaitPiece"))) int
hostAwaitPiece(int ticket);
__attribute__((import_module("pngshrink"), import_name("claimPiece"))) int
hostClaimPiece(int ticket);
__attribute__((import_module("pngshrink"), import_name("copyPiece"))) void
hostCopyPiece(int ticket, unsigned char* output);
__attribute__((import_module("pngshrink"), import_name("dropPiece"))) void
hostDropPiece(int ticket);
}

namespace {
// While a helper's instance runs a piece, its work offers no pieces of its
// own: they would start helpers of the helper's thread, beyond those of
// its call.
bool running_piece = false;

// By kind's number, which is small.
PieceRunner runners[8] = {};
}  // namespace

bool helpersPossible() { return !running_piece && hostHelperPlaces() > 0; }

bool setPieceRunner(PieceKind kind, PieceRunner runner) {
  runners[static_cast<uint32_t>(kind)] = runner;
  return true;
}

int offerPiece(PieceKind kind, const Bytes& input, size_t bound,
               double priority) {
  return hostOfferPiece(static_cast<uint32_t>(kind), input.data(), input.size(),
                        static_cast<double>(bound), priority);
}

bool takePiece(int ticket, Bytes& output) {
  const int size = hostAwaitPiece(ticket);
  if (size < 0) return false;
  // The output's room comes before the copy: wanting it traps here, in the
  // caller, whose call then fails as it would have without helpers.
  output.resize(static_cast<size_t>(size));
  hostCopyPiece(ticket, output.data());
  return true;
}

PieceClaim claimPiece(int ticket) {
  // The host's words: 1 claimed, 0 running, 2 ended.
  switch (hostClaimPiece(ticket)) {
    case 1:
      return PieceClaim::kClaimed;
    case 0:
      return PieceClaim::kRunning;
    default:
      return PieceClaim::kEnded;
  }
}

void dropPiece(int ticket) { hostDropPiece(ticket); }

namespace {
// The last piece's output, until the host has copied it.
Bytes last_output;
}  // namespace

extern "C" {

// In a helper's instance: runs the piece of `kind` whose input the host put
// at `input`, and returns its output's length (its bytes are at
// pieceOutput()), or -1 when the input is not one of that kind.
__attribute__((export_name("runPiece"))) int runPiece(
    uint32_t kind, const unsigned char* input, size_t size) {
  PieceReader in(input, size);
  Bytes out;
  bool ran = false;
  running_piece = true;
  switch (static_cast<PieceKind>(kind)) {
    case PieceKind::kFilterTrial:
      ran = runFilterTrialPiece(in, out);
      break;
    case PieceKind::kBlockSplit:
      ran = runBlockSplitPiece(in, out);
      break;
    case PieceKind::kBlockLZ77:
      ran = runBlockLZ77Piece(in, out);
      break;
    default:
      if (kind < std::size(runners) && runners[kind] != nullptr) {
        ran = runners[kind](in, out);
      }
      break;
  }
  running_piece = false;
  if (!ran || out.size() > 0x7fffffff) return -1;
  last_output.swap(out);
  return static_cast<int>(last_output.size());
}

__attribute__((export_name("pieceOutput"))) const unsigned char* pieceOutput() {
  return last_output.data();
}

// The host has copied the output: its memory is free for the next piece.
__attribute__((export_name("clearPieceOutput"))) void clearPieceOutput() {
  Bytes().swap(last_output);
}
}
