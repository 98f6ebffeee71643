#include "png/recompress.h"

#include <zlib.h>

#include <algorithm>

#include "png/chunks.h"
#include "png/scanlines.h"

namespace {

constexpr size_t kScratch = 16384;

// Inflates the joined image data piece by piece, checking it as it goes.
class Inflater {
 public:
  explicit Inflater(uint64_t expected) : expected_(expected) {
    ready_ = ok_ = inflateInit(&stream_) == Z_OK;
  }
  ~Inflater() {
    if (ready_) inflateEnd(&stream_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Inflates `size` more bytes of the stream, handing what they give to
  // `sink`, which returns false to stop. Returns false once the stream is
  // broken, gives more than expected, or has bytes after its end.
  template <typename Sink>
  bool feed(const unsigned char* data, size_t size, Sink& sink) {
    if (!ok_ || size == 0) return ok_;
    if (ended_) return ok_ = false;
    stream_.next_in = const_cast<unsigned char*>(data);
    stream_.avail_in = static_cast<uInt>(size);  // A chunk is under 2^31.
    unsigned char scratch[kScratch];
    for (;;) {
      stream_.next_out = scratch;
      stream_.avail_out = sizeof(scratch);
      const int status = inflate(&stream_, Z_NO_FLUSH);
      const size_t produced = sizeof(scratch) - stream_.avail_out;
      total_ += produced;
      if (total_ > expected_ ||
          (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)) {
        return ok_ = false;
      }
      if (produced > 0 && !sink(scratch, produced)) return ok_ = false;
      if (status == Z_STREAM_END) {
        ended_ = true;
        return ok_ = stream_.avail_in == 0;
      }
      // All input taken and all output given: the next chunk goes on.
      if (stream_.avail_in == 0 && stream_.avail_out != 0) return true;
    }
  }

  // Whether the stream ended, with a correct Adler-32, at exactly the
  // expected length.
  bool complete() const { return ok_ && ended_ && total_ == expected_; }

 private:
  z_stream stream_{};
  uint64_t expected_;
  uint64_t total_ = 0;
  bool ready_ = false;
  bool ok_ = false;
  bool ended_ = false;
};

// Inflates the data of the IDAT chunks of `png`, joined, handing what it
// gives to `sink`; true when the chunks up to IEND are sound and so is the
// stream, at `raw` bytes.
template <typename Sink>
bool inflateImageData(const std::vector<unsigned char>& png, uint64_t raw,
                      Sink&& sink) {
  Inflater inflater(raw);
  const bool whole = walkChunks(png, [&](const Chunk& chunk) {
    return !chunk.is("IDAT") || inflater.feed(chunk.data, chunk.length, sink);
  });
  return whole && inflater.complete();
}

// The largest stream that zlib makes of `raw` bytes with fixed codes: at
// most 9 bits a byte, a block header and end code every 16383 symbols or
// fewer, the zlib header and Adler-32 (a stored block, which zlib takes
// when smaller, only lowers it).
uint64_t fixedCodesBound(uint64_t raw) {
  return raw + raw / 8 + raw / 4096 + 64;
}

// The bytes of `png` that the copy keeps: the signature, every chunk but
// IDAT up to IEND, and whatever follows IEND. Counted without inflating.
uint64_t keptBytes(const std::vector<unsigned char>& png) {
  uint64_t kept = 8;
  walkChunks(png, [&](const Chunk& chunk) {
    if (!chunk.is("IDAT")) kept += chunk.end - chunk.at;
    if (chunk.is("IEND")) kept += png.size() - chunk.end;
    return true;
  });
  return kept;
}

uint64_t copyBound(const std::vector<unsigned char>& png, uint64_t raw,
                   size_t chunk_limit) {
  const uint64_t stream = fixedCodesBound(raw);
  return keptBytes(png) + stream + 12 * (stream / chunk_limit + 1);
}

// Writes bytes and chunks into a buffer of fixed size.
class CopyWriter {
 public:
  CopyWriter(std::vector<unsigned char>& out, size_t limit)
      : out_(out), limit_(limit) {}

  size_t at() const { return at_; }

  bool append(const unsigned char* begin, const unsigned char* end) {
    const size_t size = static_cast<size_t>(end - begin);
    if (out_.size() - at_ < size) return false;
    std::copy(begin, end, out_.begin() + at_);
    at_ += size;
    return true;
  }

  // Room for the next piece of IDAT data, opening a chunk when none is
  // open or the open one is full; null when the buffer is.
  unsigned char* room(size_t& size) {
    if (data_at_ == 0 || at_ - data_at_ == limit_) {
      closeChunk();
      if (out_.size() - at_ < 12 + 1) return nullptr;
      std::memcpy(&out_[at_ + 4], "IDAT", 4);
      data_at_ = at_ += 8;
    }
    size = std::min(limit_ - (at_ - data_at_), out_.size() - at_ - 4);
    return &out_[at_];
  }
  void wrote(size_t size) { at_ += size; }

  // Ends the open IDAT chunk, if any, with its length and CRC.
  void closeChunk() {
    if (data_at_ == 0) return;
    const size_t length = at_ - data_at_;
    put32(&out_[data_at_ - 8], static_cast<uint32_t>(length));
    put32(&out_[at_],
          static_cast<uint32_t>(
              crc32(0, &out_[data_at_ - 4], static_cast<uInt>(length + 4))));
    at_ += 4;
    data_at_ = 0;
  }

 private:
  std::vector<unsigned char>& out_;
  size_t limit_;
  size_t at_ = 0;
  size_t data_at_ = 0;  // Where the open chunk's data begins; 0: none open.
};

// Deflates pieces of image data with fixed codes into IDAT chunks.
class Deflater {
 public:
  explicit Deflater(CopyWriter& writer) : writer_(writer) {
    ready_ = deflateInit2(&stream_, Z_BEST_SPEED, Z_DEFLATED, 15, 8, Z_FIXED) ==
             Z_OK;
  }
  ~Deflater() {
    if (ready_) deflateEnd(&stream_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  bool put(const unsigned char* data, size_t size) {
    stream_.next_in = const_cast<unsigned char*>(data);
    stream_.avail_in = static_cast<uInt>(size);
    return run(Z_NO_FLUSH);
  }

  bool finish() {
    const bool done = run(Z_FINISH);
    writer_.closeChunk();
    return done;
  }

 private:
  bool run(int flush) {
    if (!ready_) return false;
    for (;;) {
      size_t space;
      unsigned char* room = writer_.room(space);
      if (room == nullptr) return false;
      const uInt given = static_cast<uInt>(std::min<size_t>(space, 1u << 30));
      stream_.next_out = room;
      stream_.avail_out = given;
      const int status = deflate(&stream_, flush);
      writer_.wrote(given - stream_.avail_out);
      if (status == Z_STREAM_END) return true;
      if (status != Z_OK && status != Z_BUF_ERROR) return false;
      if (flush == Z_NO_FLUSH && stream_.avail_in == 0 &&
          stream_.avail_out != 0) {
        return true;
      }
    }
  }

  CopyWriter& writer_;
  z_stream stream_{};
  bool ready_ = false;
};

}  // namespace

std::optional<uint64_t> recompressedSize(const std::vector<unsigned char>& png,
                                         const PngFacts& facts) {
  const uint64_t raw = imageDataBytes(facts);
  if (raw == 0 || !inflateImageData(png, raw, [](const unsigned char*, size_t) {
        return true;
      })) {
    return std::nullopt;
  }
  return copyBound(png, raw, kCopyChunkLimit);
}

bool inflatedImageData(const std::vector<unsigned char>& png,
                       const PngFacts& facts,
                       std::vector<unsigned char>& scanlines) {
  const uint64_t raw = imageDataBytes(facts);
  scanlines.clear();
  if (raw == 0) return false;
  scanlines.reserve(raw);
  return inflateImageData(
      png, raw, [&](const unsigned char* data, size_t size) {
        scanlines.insert(scanlines.end(), data, data + size);
        return true;
      });
}

bool recompressImageData(const std::vector<unsigned char>& png,
                         const PngFacts& facts,
                         std::vector<unsigned char>& copy, size_t chunk_limit) {
  const uint64_t raw = imageDataBytes(facts);
  if (raw == 0 || chunk_limit == 0 || png.size() < 8) return false;
  copy.assign(copyBound(png, raw, chunk_limit), 0);
  CopyWriter writer(copy, chunk_limit);
  writer.append(png.data(), png.data() + 8);
  const auto whole = [&png](const Chunk& chunk) {
    return png.data() + chunk.at;
  };
  // The chunks before the first IDAT chunk, then the new IDAT chunks in
  // its place, then the other chunks after it, and what follows IEND.
  bool room = true;
  walkChunks(png, [&](const Chunk& chunk) {
    if (chunk.is("IDAT")) return false;
    room = room && writer.append(whole(chunk), png.data() + chunk.end);
    return true;
  });
  Deflater deflater(writer);
  if (!room ||
      !inflateImageData(png, raw,
                        [&](const unsigned char* data, size_t size) {
                          return deflater.put(data, size);
                        }) ||
      !deflater.finish()) {
    return false;
  }
  bool after = false;
  walkChunks(png, [&](const Chunk& chunk) {
    after = after || chunk.is("IDAT");
    if (after && !chunk.is("IDAT")) {
      room = room && writer.append(whole(chunk), png.data() + chunk.end);
    }
    if (chunk.is("IEND")) {
      room = room &&
             writer.append(png.data() + chunk.end, png.data() + png.size());
    }
    return true;
  });
  if (!room) return false;
  copy.resize(writer.at());
  return true;
}
