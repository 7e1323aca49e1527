// SPDX-License-Identifier: MIT
#include "dialwav/riff/wave_writer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include "dialwav/riff/byte_order.h"
#include "dialwav/riff/g711.h"

namespace dialwav {
namespace {

// Writes WAVE files, plain RIFF or 64-bit RF64, from double, float or integer samples. Plan checks
// a format and fixes the length of its header; Begin writes that header, and each write call then
// gives Convert a function that turns its values into file bytes, which Append writes and counts.
// The first failed write is kept in fault_, so later conversions stop there and Close returns it.
// Close adds the pad byte, compares the frames with the announced number and, where the file may
// be rewritten, puts the final sizes over the first header. The order of calls is Open, any number
// of writes, Close.
constexpr std::uint16_t kTagPcm = 1;
constexpr std::uint16_t kTagFloat = 3;
constexpr std::uint16_t kTagAlaw = 6;
constexpr std::uint16_t kTagUlaw = 7;
constexpr std::uint16_t kTagExtensible = 0xFFFE;
// The subformat GUID's bytes behind its leading format tag.
constexpr unsigned char kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                         0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// "ds64": RIFF size, data size, frame count (64 bits each), table length.
constexpr std::uint32_t kDs64Body = 28;

// The low half goes first, so the two 32-bit writes together give one little-endian 64-bit value.
void PutU64LE(unsigned char* p, std::uint64_t v) {
  PutU32LE(p, static_cast<std::uint32_t>(v));
  PutU32LE(p + 4, static_cast<std::uint32_t>(v >> 32));
}

void PutId(unsigned char* p, const char* id) { std::memcpy(p, id, 4); }

// The tag also decides the length of the "fmt " chunk: Plan and Header both give 16 bytes to a
// plain kTagPcm format and 18 to the other tags, so the two must change together.
std::uint16_t TagOf(WaveEncoding e) {
  return e == WaveEncoding::Ulaw ? kTagUlaw
         : e == WaveEncoding::Alaw ? kTagAlaw
         : IsFloat(e)              ? kTagFloat
                                   : kTagPcm;
}

std::string Hex(std::uint32_t v) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text = "0x";
  // Starts at the top four bits and gives eight digits whatever the value, so 0x3F prints as
  // 0x0000003F.
  for (int shift = 28; shift >= 0; shift -= 4) text += kDigits[(v >> shift) & 0xF];
  return text;
}

// A sample of an integer encoding, stored in its bytes little-endian (8 bits
// unsigned: + 128).
inline void StoreInt(unsigned char* p, std::int32_t s, unsigned bytes) {
  // Eight-bit samples are stored unsigned, so -128 becomes 0, 0 becomes 128 and 127 becomes 255.
  if (bytes == 1) {
    p[0] = static_cast<unsigned char>(s + 128);
    return;
  }
  // The shifts work on the unsigned bit pattern, and dropping the upper bytes keeps two's
  // complement: -2 in 3 bytes is FE FF FF. The caller has already brought the value into range.
  const auto u = static_cast<std::uint32_t>(s);
  for (unsigned b = 0; b < bytes; ++b) p[b] = static_cast<unsigned char>(u >> (8 * b));
}

// A value rounded to the nearest whole number and held within [low, high];
// NaN gives 0.
inline std::int32_t Held(double v, double low, double high) {
  // NaN needs its own test: it compares false with both limits and would reach the cast to an
  // integer, which is undefined for it.
  if (std::isnan(v)) return 0;
  // Rounds before the limits are applied, so the result cannot round out of the range again. In
  // the default rounding mode a tie goes to the even number: 2.5 gives 2.
  v = std::nearbyint(v);
  if (v < low) v = low;
  if (v > high) v = high;
  return static_cast<std::int32_t>(v);
}

inline std::uint8_t Unsigned8(std::int16_t value) {
  // Adding 128 before the shift rounds to the nearest step of 256. The top needs the clamp: 32767
  // + 128 is 32895, which shifts to 128 and is cut to 127, stored as 255.
  const int rounded = std::clamp((value + 128) >> 8, -128, 127);
  return static_cast<std::uint8_t>(rounded + 128);
}

// Gives nothing when the system had no words, so a message never ends in a bare colon.
std::string SystemWords(const std::string& words) { return words.empty() ? "" : ": " + words; }

}  // namespace

std::uint32_t WaveWriter::DefaultChannelMask(std::uint16_t channels) {
  // Indexed by the channel count. Each entry has as many bits set as there are channels, so a
  // default mask always passes the speaker count test in Plan.
  static constexpr std::uint32_t kMasks[9] = {0,     0x4,   0x3,   0x7,  0x33,
                                              0x37, 0x3F, 0x70F, 0x63F};
  return channels <= 8 ? kMasks[channels] : 0;
}

WaveWriter::WaveWriter() : WaveWriter(NativeFileSystem()) {}

// Only the address is kept, so the file system must outlive every Open by name on this writer.
WaveWriter::WaveWriter(FileSystem& fs) : fileSystem_(&fs) {}

WaveWriter::~WaveWriter() {
  // A destructor cannot report a status, so a failure to finish the file is lost here. Call Close
  // to learn of it.
  if (file_) (void)Close();
}

namespace {

// The layout of a file of a format: what WaveWriter::Begin fixes.
struct Layout {
  // slot means that the header has room for a "ds64" chunk, rf64 that the chunk is in use from the
  // start. A slot without rf64 goes out as "JUNK", which Close can turn into "ds64" without moving
  // a sample.
  bool extensible = false, fact = false, slot = false, rf64 = false;
  std::uint32_t mask = 0;
  std::uint16_t blockAlign = 0;
  std::size_t headerBytes = 0;
};

// Touches no file and no member, so Open can refuse a format before creating anything and
// FileBytes can work out a length with the same rules. The layout is complete only when the status
// is ok.
Status Plan(const WaveWriterFormat& f, Layout& l) {
  if (!IsKnown(f.encoding)) {
    return Status::InvalidArgument("unknown encoding " +
                                   DecimalText(static_cast<unsigned>(f.encoding)));
  }
  if (f.channels == 0 || f.channels > 8) {
    return Status::InvalidArgument(DecimalText(f.channels) + " channels; 1 to 8 are written");
  }
  if (f.sampleRate == 0) return Status::InvalidArgument("sample rate of 0");
  const std::uint16_t bits = BitsOf(f.encoding);
  l.blockAlign = static_cast<std::uint16_t>(f.channels * bits / 8);
  // The product is taken in 64 bits because Header later multiplies the same two numbers in 32
  // bits and relies on the result fitting.
  if (std::uint64_t{f.sampleRate} * l.blockAlign > UINT32_MAX) {
    return Status::InvalidArgument("sample rate " + DecimalText(f.sampleRate) +
                                   " too high: the bytes per second pass 32 bits");
  }
  const std::uint32_t usual = WaveWriter::DefaultChannelMask(f.channels);
  l.mask = f.channelMask != 0 ? f.channelMask : usual;
  // Fewer speakers than channels are accepted, more are not.
  if (std::popcount(l.mask) > f.channels) {
    return Status::InvalidArgument("channel mask " + Hex(l.mask) + " names more speakers than " +
                                   DecimalText(f.channels) + " channels");
  }
  // The extensible form is the one that carries a channel mask and the valid bits, so it is used
  // for more than two channels, for integer samples wider than 16 bits and for a mask other than
  // the usual one.
  l.extensible = f.channels > 2 || (IsIntegerPcm(f.encoding) && bits > 16) || l.mask != usual;
  l.fact = !IsIntegerPcm(f.encoding);
  const bool known = f.frames != WaveWriterFormat::kUnknownFrames;
  // The 4096 leaves room for the header and the pad byte, so the sums of sizes below and in
  // FileBytes cannot wrap around.
  if (known && f.frames > (UINT64_MAX - 4096) / l.blockAlign) {
    return Status::InvalidArgument("more frames than a file holds");
  }
  const std::size_t formatBytes = l.extensible ? 40 : TagOf(f.encoding) == kTagPcm ? 16 : 18;
  // The RIFF header, the "fmt " chunk with its 8-byte header, perhaps a 12-byte "fact" chunk, and
  // the "data" header. Plain 16-bit stereo gives 12 + 8 + 16 + 8 = 44, mono Float32 gives 12 + 8 +
  // 18 + 12 + 8 = 58.
  const std::size_t plain = 12 + 8 + formatBytes + (l.fact ? 12 : 0) + 8;
  if (known) {
    const std::uint64_t data = f.frames * l.blockAlign;
    // The RIFF size leaves out its own first 8 bytes but counts the pad byte. With the length
    // known, the choice between RIFF and RF64 is final here, and no spare slot is needed.
    l.rf64 = f.rf64 == Rf64Mode::Always || plain - 8 + data + (data & 1) > UINT32_MAX;
    l.slot = l.rf64;
  } else {
    l.rf64 = f.rf64 == Rf64Mode::Always;
    // With the length unknown, AsNeeded reserves no slot, and Room then holds such a file to the
    // 32-bit sizes.
    l.slot = f.rf64 != Rf64Mode::AsNeeded;
  }
  // Header fills exactly this many bytes, so a chunk added there must be counted here too.
  l.headerBytes = plain + (l.slot ? 8 + kDs64Body : 0);
  return Status();
}

}  // namespace

std::uint64_t WaveWriter::FileBytes(const WaveWriterFormat& format, std::uint64_t frames) {
  WaveWriterFormat f = format;
  // The frames asked about replace those in the format, because the count can decide whether the
  // "ds64" chunk is there.
  f.frames = frames;
  Layout l;
  // The largest value stands for a format that Plan refuses, so it must be tested for before it is
  // used as a length.
  if (!Plan(f, l).ok()) return UINT64_MAX;
  const std::uint64_t data = frames * l.blockAlign;
  // Three frames of 8-bit mono give 44 + 3 + 1 = 48 bytes.
  return l.headerBytes + data + (data & 1);
}

Status WaveWriter::Open(const char* name, const WaveWriterFormat& format) {
  // A file still open is finished first, even if the new arguments are then refused. Its result is
  // dropped, so call Close beforehand when it matters.
  if (file_) (void)Close();
  if (name == nullptr) return Status::InvalidArgument("no file name");
  Layout l;
  // Planning comes before the file is opened, so a refused format neither creates a file nor
  // touches an existing one of that name.
  if (Status planned = Plan(format, l); !planned.ok()) return planned;
  std::unique_ptr<File> opened = fileSystem_->OpenForWriting(name);
  if (!opened) {
    return Status::FileError(std::string("cannot create ") + name +
                             SystemWords(fileSystem_->LastOpenError()));
  }
  Status begun = Begin(std::move(opened), format, true);
  // The file was created by this call, so one without a complete header is removed again.
  if (!begun.ok() && !file_) (void)fileSystem_->Remove(name);
  return begun;
}

Status WaveWriter::Open(std::unique_ptr<File> file, const WaveWriterFormat& format) {
  if (file_) (void)Close();
  if (!file) return Status::InvalidArgument("no file");
  const bool known = format.frames != WaveWriterFormat::kUnknownFrames;
  // A file handed over is rewritten at Close only when its length was not announced. With a known
  // frame count it is never seeked, whatever happens, so it may be a pipe. The writer owns the
  // file from here on.
  return Begin(std::move(file), format, !known);
}

Status WaveWriter::Begin(std::unique_ptr<File> file, const WaveWriterFormat& format,
                         bool mayRewrite) {
  Layout l;
  if (Status planned = Plan(format, l); !planned.ok()) return planned;
  format_ = format;
  extensible_ = l.extensible;
  fact_ = l.fact;
  slot_ = l.slot;
  rf64_ = l.rf64;
  mask_ = l.mask;
  blockAlign_ = l.blockAlign;
  headerBytes_ = l.headerBytes;
  // The members set here hold until the next Open. Header and Close depend on headerBytes_ and
  // slot_ staying as they were when the first header was written.
  mayRewrite_ = mayRewrite;
  dataBytes_ = 0;
  framesWritten_ = 0;
  fault_ = Status();
  const bool known = format.frames != WaveWriterFormat::kUnknownFrames;
  // An unknown length writes a data size of 0 for now, and Close puts in the real one.
  const std::uint64_t data = known ? format.frames * blockAlign_ : 0;
  const std::vector<unsigned char> header =
      Header(data, headerBytes_ - 8 + data + (data & 1), rf64_);
  if (!file->WriteBlock(header.data(), header.size())) {
    // The words are fetched before the file is closed, so they belong to the failed write.
    const std::string words = file->LastError();
    (void)file->Close();
    return Status::FileError("cannot write the header" + SystemWords(words));
  }
  // Taken over only after the header is written: a null file_ is what marks the writer as closed,
  // so a failed Begin leaves it closed.
  file_ = std::move(file);
  return Status();
}

std::vector<unsigned char> WaveWriter::Header(std::uint64_t dataBytes, std::uint64_t riffBytes,
                                              bool rf64) const {
  // The zero fill matters: it supplies the body of a "JUNK" chunk and the table length of 0 that
  // ends "ds64".
  std::vector<unsigned char> h(headerBytes_, 0);
  unsigned char* p = h.data();
  // Rounds down, so an incomplete last frame is not counted.
  const std::uint64_t frames = dataBytes / blockAlign_;
  const auto size32 = [rf64](std::uint64_t v) {
    // In RF64 the 32-bit fields all hold 0xFFFFFFFF, which sends the reader to "ds64" for the real
    // sizes.
    return rf64 || v > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(v);
  };
  PutId(p, rf64 ? "RF64" : "RIFF");
  PutU32LE(p + 4, size32(riffBytes));
  PutId(p + 8, "WAVE");
  p += 12;
  if (slot_) {
    // Both names head a chunk of the same length, so the chunks behind it stay where they are when
    // Close changes one into the other.
    PutId(p, rf64 ? "ds64" : "JUNK");
    PutU32LE(p + 4, kDs64Body);
    if (rf64) {
      PutU64LE(p + 8, riffBytes);
      PutU64LE(p + 16, dataBytes);
      PutU64LE(p + 24, frames);
    }
    p += 8 + kDs64Body;
  }
  const std::uint16_t tag = TagOf(format_.encoding);
  const std::uint16_t bits = BitsOf(format_.encoding);
  const std::uint32_t formatBytes = extensible_ ? 40 : tag == kTagPcm ? 16 : 18;
  PutId(p, "fmt ");
  PutU32LE(p + 4, formatBytes);
  PutU16LE(p + 8, extensible_ ? kTagExtensible : tag);
  PutU16LE(p + 10, format_.channels);
  PutU32LE(p + 12, format_.sampleRate);
  PutU32LE(p + 16, format_.sampleRate * blockAlign_);
  PutU16LE(p + 20, blockAlign_);
  PutU16LE(p + 22, bits);
  // The size of the extension behind this field: 0 for the 18-byte chunk, 40 - 18 = 22 for the
  // extensible one.
  if (formatBytes >= 18) PutU16LE(p + 24, static_cast<std::uint16_t>(formatBytes - 18));
  if (extensible_) {
    PutU16LE(p + 26, bits);  // valid bits: all of them
    PutU32LE(p + 28, mask_);
    // The field at p + 8 holds only the extensible marker in this form, so the real tag goes here
    // as the start of the subformat GUID.
    PutU16LE(p + 32, tag);
    std::memcpy(p + 34, kGuidTail, sizeof kGuidTail);
  }
  p += 8 + formatBytes;
  if (fact_) {
    PutId(p, "fact");
    PutU32LE(p + 4, 4);
    PutU32LE(p + 8, size32(frames));
    p += 12;
  }
  PutId(p, "data");
  PutU32LE(p + 4, size32(dataBytes));
  return h;
}

Status WaveWriter::Fail(Status status) {
  // Only the first failure is kept, since later ones are often just its consequences.
  if (fault_.ok()) fault_ = status;
  return status;
}

Status WaveWriter::Room(std::uint64_t count) const {
  // With a slot the sizes can move to 64-bit fields, so the 32-bit limit does not apply.
  if (slot_) return Status();
  const std::uint64_t data = dataBytes_ + count;
  if (headerBytes_ - 8 + data + (data & 1) > UINT32_MAX) {
    return Status::FileError(
        "the data passes the 4 GiB of a RIFF file (RF64 not asked for)");
  }
  return Status();
}

Status WaveWriter::Append(const unsigned char* bytes, std::size_t count) {
  // The position before the write is needed to tell, after a failure, how much of the block
  // reached the file.
  const std::int64_t start = file_->Tell();
  if (file_->WriteBlock(bytes, count)) {
    dataBytes_ += count;
    framesWritten_ = dataBytes_ / blockAlign_;
    return Status();
  }
  const std::int64_t end = file_->Tell();
  // A position that cannot be told, or did not advance, counts as nothing landed. The count is
  // also capped at the block's size. If 1000 of 4096 bytes landed, dataBytes_ grows by 1000 and
  // framesWritten_ counts only the whole frames in it.
  const std::int64_t landed = start >= 0 && end > start ? std::min<std::int64_t>(
                                                              end - start,
                                                              static_cast<std::int64_t>(count))
                                                        : 0;
  dataBytes_ += static_cast<std::uint64_t>(landed);
  framesWritten_ = dataBytes_ / blockAlign_;
  return Fail(Status::FileError("cannot write the samples" + SystemWords(file_->LastError())));
}

template <typename ConvertValues>
Status WaveWriter::Convert(std::uint64_t frames, ConvertValues&& convert) {
  if (!file_) return Status::InvalidArgument("the writer is not open");
  // After a failed write nothing more is appended, so samples cannot follow a gap.
  if (!fault_.ok()) return fault_;
  if (frames == 0) return Status();
  if (frames > UINT64_MAX / blockAlign_) return Status::InvalidArgument("too many frames");
  // Tested for the whole call before its first block, so a call that does not fit writes none of
  // its frames.
  if (Status room = Room(frames * blockAlign_); !room.ok()) return Fail(room);
  constexpr std::size_t kBufferBytes = 65536;
  unsigned char buffer[kBufferBytes];
  // Blocks hold whole frames: at 18 bytes per frame 3640 fit, using 65520 of the 65536 bytes. A
  // frame has at most 8 channels of 8 bytes, so at least 1024 always fit.
  const std::size_t blockFrames = kBufferBytes / blockAlign_;
  const std::size_t channels = format_.channels;
  for (std::uint64_t done = 0; done < frames;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(frames - done, blockFrames));
    convert(static_cast<std::size_t>(done) * channels, n * channels, buffer);
    if (Status written = Append(buffer, n * blockAlign_); !written.ok()) return written;
    done += n;
  }
  return Status();
}

Status WaveWriter::Write(const double* values, std::uint64_t frames) {
  const WaveEncoding e = format_.encoding;
  return Convert(frames, [values, e](std::size_t from, std::size_t count, unsigned char* out) {
    const double* v = values + from;
    switch (e) {
      case WaveEncoding::Float32:
        for (std::size_t i = 0; i < count; ++i) {
          // Floating-point samples are stored as they are, without scaling or limiting, so values
          // beyond 1.0 survive.
          PutU32LE(out + 4 * i, std::bit_cast<std::uint32_t>(static_cast<float>(v[i])));
        }
        return;
      case WaveEncoding::Float64:
        for (std::size_t i = 0; i < count; ++i) {
          PutU64LE(out + 8 * i, std::bit_cast<std::uint64_t>(v[i]));
        }
        return;
      case WaveEncoding::Ulaw:
      case WaveEncoding::Alaw: {
        const bool mu = e == WaveEncoding::Ulaw;
        for (std::size_t i = 0; i < count; ++i) {
          // G.711 is reached through 16-bit linear values. Full scale 1.0 gives 32768, which is
          // held at 32767.
          const auto s = static_cast<std::int16_t>(Held(v[i] * 32768.0, -32768.0, 32767.0));
          out[i] = mu ? LinearToUlaw(s) : LinearToAlaw(s);
        }
        return;
      }
      default: {
        const unsigned bytes = BitsOf(e) / 8u;
        // Half the range of the width: 128 for 8 bits, 8388608 for 24. Doubles hold the limits
        // exactly even at 32 bits, so the cast in Held stays in range.
        const double scale = std::ldexp(1.0, static_cast<int>(8 * bytes - 1));
        for (std::size_t i = 0; i < count; ++i) {
          StoreInt(out + bytes * i, Held(v[i] * scale, -scale, scale - 1.0), bytes);
        }
        return;
      }
    }
  });
}

Status WaveWriter::Write(const float* values, std::uint64_t frames) {
  // Stored bit for bit, without the way through double.
  if (format_.encoding == WaveEncoding::Float32) {
    return Convert(frames, [values](std::size_t from, std::size_t count, unsigned char* out) {
      for (std::size_t i = 0; i < count; ++i) {
        PutU32LE(out + 4 * i, std::bit_cast<std::uint32_t>(values[from + i]));
      }
    });
  }
  // Through double, which holds every float exactly.
  if (!file_) return Status::InvalidArgument("the writer is not open");
  const std::size_t channels = format_.channels;
  constexpr std::size_t kChunk = 4096;
  double buffer[kChunk];
  // Whole frames again: 6 channels give 682 frames, or 4092 of the 4096 values.
  const std::size_t chunkFrames = kChunk / channels;
  for (std::uint64_t done = 0; done < frames;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(frames - done, chunkFrames));
    const float* from = values + static_cast<std::size_t>(done) * channels;
    for (std::size_t i = 0; i < n * channels; ++i) buffer[i] = from[i];
    // Each piece is a write of its own, so when one fails the pieces before it are already in the
    // file and counted.
    if (Status written = Write(buffer, n); !written.ok()) return written;
    done += n;
  }
  return Status();
}

Status WaveWriter::Write(const std::int16_t* values, std::uint64_t frames) {
  const WaveEncoding e = format_.encoding;
  return Convert(frames, [values, e](std::size_t from, std::size_t count, unsigned char* out) {
    const std::int16_t* v = values + from;
    for (std::size_t i = 0; i < count; ++i) {
      switch (e) {
        case WaveEncoding::Pcm8:
          out[i] = Unsigned8(v[i]);
          break;
        case WaveEncoding::Ulaw:
          out[i] = LinearToUlaw(v[i]);
          break;
        case WaveEncoding::Alaw:
          out[i] = LinearToAlaw(v[i]);
          break;
        case WaveEncoding::Pcm16:
          StoreInt(out + 2 * i, v[i], 2);
          break;
        case WaveEncoding::Pcm24:
          // Scaling by multiplication keeps negative values well defined, and the widest result,
          // -32768 * 65536, is just the lowest 32-bit value.
          StoreInt(out + 3 * i, v[i] * 256, 3);
          break;
        case WaveEncoding::Pcm32:
          StoreInt(out + 4 * i, v[i] * 65536, 4);
          break;
        case WaveEncoding::Float32:
          // Dividing by 32768 maps -32768 to -1.0 and 32767 to just below 1.0, the inverse of the
          // scale used for doubles.
          PutU32LE(out + 4 * i, std::bit_cast<std::uint32_t>(static_cast<float>(v[i]) / 32768.0f));
          break;
        case WaveEncoding::Float64:
          PutU64LE(out + 8 * i, std::bit_cast<std::uint64_t>(v[i] / 32768.0));
          break;
      }
    }
  });
}

Status WaveWriter::WriteInt(const std::int32_t* values, std::uint64_t frames) {
  const WaveEncoding e = format_.encoding;
  if (file_ && !IsIntegerPcm(e)) {
    // Refused without being recorded in fault_, so the writer can go on with another kind of
    // write.
    return Status::InvalidArgument(std::string("integer samples for ") + NameOf(e));
  }
  const unsigned bytes = BitsOf(e) / 8u;
  const std::int64_t high = (std::int64_t{1} << (8 * bytes - 1)) - 1;
  return Convert(frames, [values, bytes, high](std::size_t from, std::size_t count,
                                               unsigned char* out) {
    for (std::size_t i = 0; i < count; ++i) {
      // Values are in the units of the file's own width and are not scaled, only cut: at 24 bits
      // 9000000 becomes 8388607. The clamp runs in 64 bits so that both limits fit.
      const auto s = static_cast<std::int32_t>(
          std::clamp<std::int64_t>(values[from + i], -high - 1, high));
      StoreInt(out + bytes * i, s, bytes);
    }
  });
}

Status WaveWriter::Close() {
  if (!file_) return Status::InvalidArgument("the writer is not open");
  Status result = fault_;
  const bool failed = !fault_.ok();
  const bool known = format_.frames != WaveWriterFormat::kUnknownFrames;
  // An even data size needs no pad byte and counts as padded.
  bool padLanded = (dataBytes_ & 1) == 0;
  // After a failed write no pad is tried, because the end of the data is no longer certain.
  if (!failed && !padLanded) {
    const unsigned char pad = 0;
    padLanded = file_->WriteBlock(&pad, 1);
    if (!padLanded) {
      result = Status::FileError("cannot write the pad byte" + SystemWords(file_->LastError()));
    }
  }
  // Too many frames fail here as well as too few, since the write calls do not compare against the
  // announced number. An earlier failure keeps its own message.
  if (result.ok() && known && framesWritten_ != format_.frames) {
    result = Status::FileError(DecimalText(framesWritten_) + " frames written, " +
                               DecimalText(format_.frames) + " announced");
  }
  // A file written exactly as announced already has its final header and is left alone. One of
  // unknown length, or one that went wrong, is corrected if rewriting is allowed.
  if (mayRewrite_ && !(known && result.ok())) {
    // The sizes of what the file holds. A failed flush drops the bytes it
    // could not write; the length then tells what is there. The header lies
    // inside the file, so rewriting it lands also on a full disk.
    const bool flushed = file_->Flush();
    // A negative length means it cannot be told, and the counted bytes are then used as they are.
    const std::int64_t length = file_->Length();
    std::uint64_t held = dataBytes_;
    std::uint64_t riff = headerBytes_ - 8 + held + (padLanded ? held & 1 : 0);
    if (length >= 0) {
      const auto there = static_cast<std::uint64_t>(length);
      held = std::min(held, there > headerBytes_ ? there - headerBytes_ : 0);
      // The length also settles the pad byte. With a 44-byte header and 3 data bytes, a 48-byte
      // file gives min(40, 40) = 40, and a 47-byte file without its pad gives min(40, 39) = 39.
      riff = std::min(headerBytes_ - 8 + held + (held & 1), there >= 8 ? there - 8 : 0);
    }
    // This is where a reserved "JUNK" slot becomes "ds64", once the RIFF size no longer fits in 32
    // bits.
    const bool rf64 = rf64_ || (slot_ && riff > UINT32_MAX);
    const std::vector<unsigned char> header = Header(held, riff, rf64);
    // The new header has the length of the first one, so it covers that exactly and leaves the
    // samples untouched.
    const bool rewritten = file_->Seek(0) && file_->WriteBlock(header.data(), header.size()) &&
                           file_->Flush();
    if (result.ok() && !(flushed && rewritten)) {
      result = Status::FileError("cannot finish the header" + SystemWords(file_->LastError()));
    }
  }
  if (!file_->Close() && result.ok()) {
    result = Status::FileError("cannot close the file" + SystemWords(file_->LastError()));
  }
  // Released even when closing failed, so the writer can be opened again and a second Close
  // reports that it is not open.
  file_.reset();
  return result;
}

}  // namespace dialwav
