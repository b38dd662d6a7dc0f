// Compressed answer bodies for the fake server: gzip, brotli and zstd
// streams of a text that is never held whole.
#include "support/fake_studio.h"

#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace varnu::testing {

namespace {

// Hands `head` and then the fill to `feed` in pieces of at most a megabyte.
void forEachPiece(std::string_view head, size_t fillCount, char fill,
                  const std::function<void(std::string_view)>& feed) {
  if (!head.empty()) feed(head);
  // One buffer is reused for the whole fill. A fill of 2,500,000 goes out as 1,048,576, 1,048,576
  // and 402,848 bytes; a fill of 0 makes an empty piece and the loop never runs.
  const std::string piece(std::min<size_t>(fillCount, size_t{1} << 20), fill);
  for (size_t left = fillCount; left > 0;) {
    size_t n = std::min(left, piece.size());
    feed(std::string_view(piece).substr(0, n));
    left -= n;
  }
}

std::string gzipped(std::string_view head, size_t fillCount, char fill) {
  z_stream z{};
  // Adding 16 to the window bits asks zlib for a gzip header and trailer instead of the zlib
  // wrapper; 15 is the largest window.
  if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("compressed: deflateInit2 failed");
  }
  std::string out;
  char buf[65536];
  auto run = [&](std::string_view in, int flush) {
    // zlib declares next_in without const by default, but deflate only reads from it.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    int rc;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      rc = deflate(&z, flush);
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_in > 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  };
  forEachPiece(head, fillCount, fill, [&](std::string_view p) { run(p, Z_NO_FLUSH); });
  run({}, Z_FINISH);
  deflateEnd(&z);
  return out;
}

std::string brotliCompressed(std::string_view head, size_t fillCount, char fill) {
  BrotliEncoderState* state = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
  BrotliEncoderSetParameter(state, BROTLI_PARAM_QUALITY, 5);
  BrotliEncoderSetParameter(state, BROTLI_PARAM_LGWIN, 24);
  std::string out;
  uint8_t buf[65536];
  auto run = [&](std::string_view in, BrotliEncoderOperation op) {
    size_t availIn = in.size();
    const uint8_t* nextIn = reinterpret_cast<const uint8_t*>(in.data());
    do {
      size_t availOut = sizeof buf;
      uint8_t* nextOut = buf;
      if (!BrotliEncoderCompressStream(state, op, &availIn, &nextIn, &availOut, &nextOut,
                                       nullptr)) {
        throw std::runtime_error("compressed: brotli failed");
      }
      // Only the part of the buffer that was filled is kept. The loop then goes on while input is
      // left, while the encoder holds ready output, or, on finish, until the final block is out.
      out.append(reinterpret_cast<const char*>(buf), sizeof buf - availOut);
    } while (availIn > 0 || BrotliEncoderHasMoreOutput(state) ||
             (op == BROTLI_OPERATION_FINISH && !BrotliEncoderIsFinished(state)));
  };
  forEachPiece(head, fillCount, fill,
               [&](std::string_view p) { run(p, BROTLI_OPERATION_PROCESS); });
  run({}, BROTLI_OPERATION_FINISH);
  BrotliEncoderDestroyInstance(state);
  return out;
}

std::string zstdCompressed(std::string_view head, size_t fillCount, char fill) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 3);
  std::string out;
  char buf[65536];
  auto run = [&](std::string_view in, ZSTD_EndDirective mode) {
    ZSTD_inBuffer input{in.data(), in.size(), 0};
    size_t left;
    do {
      ZSTD_outBuffer output{buf, sizeof buf, 0};
      // With ZSTD_e_end the result is the number of bytes still to be flushed, so 0 means the
      // frame is complete. With ZSTD_e_continue it is only a hint, which is why the loop then
      // looks at the input position alone.
      left = ZSTD_compressStream2(cctx, &output, &input, mode);
      if (ZSTD_isError(left)) throw std::runtime_error("compressed: zstd failed");
      out.append(buf, output.pos);
    } while (input.pos < input.size || (mode == ZSTD_e_end && left != 0));
  };
  forEachPiece(head, fillCount, fill, [&](std::string_view p) { run(p, ZSTD_e_continue); });
  // Ends the frame with no further input, which also writes out what earlier calls left buffered.
  run({}, ZSTD_e_end);
  ZSTD_freeCCtx(cctx);
  return out;
}

}  // namespace

std::string compressed(std::string_view encoding, std::string_view head, size_t fillCount,
                       char fill) {
  if (encoding == "gzip") return gzipped(head, fillCount, fill);
  if (encoding == "br") return brotliCompressed(head, fillCount, fill);
  if (encoding == "zstd") return zstdCompressed(head, fillCount, fill);
  // Unlike the encoders, this case builds the full text in memory.
  if (encoding == "identity") return std::string(head) + std::string(fillCount, fill);
  throw std::invalid_argument("compressed: unknown encoding " + std::string(encoding));
}

}  // namespace varnu::testing
