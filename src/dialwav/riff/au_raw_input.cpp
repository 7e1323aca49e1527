// SPDX-License-Identifier: MIT
#include "dialwav/riff/au_raw_input.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "dialwav/riff/byte_order.h"

namespace dialwav {
namespace {

// Presents a raw sample stream or a .au file as the bytes of a WAVE file, reading the input
// forward only. ParseRawFormat turns text such as pcm16:44100:2 into a RawFormat. OpenAsWave takes
// that form or, without one, looks at the first four bytes, then wraps the input in a WaveView.
// The view serves a prefix first (a made header, or the bytes already looked at), then the input's
// samples, which pass through a staging buffer when .au data needs its bytes reversed or its sign
// bit flipped. Input that is neither raw nor .au comes out byte for byte and is not judged here.
struct RawName {
  const char* name;
  SampleEncoding encoding;
  std::uint16_t bits;
};
constexpr RawName kRawNames[] = {
    {"pcm8", SampleEncoding::Pcm, 8},      {"pcm16", SampleEncoding::Pcm, 16},
    {"pcm24", SampleEncoding::Pcm, 24},    {"pcm32", SampleEncoding::Pcm, 32},
    {"float32", SampleEncoding::Float, 32}, {"float64", SampleEncoding::Float, 64},
    {"ulaw", SampleEncoding::Ulaw, 8},    {"alaw", SampleEncoding::Alaw, 8},
};

// The .au encodings: the header's code, the samples' form.
struct AuEncoding {
  std::uint32_t code;
  SampleEncoding encoding;
  std::uint16_t bits;
};
constexpr AuEncoding kAuEncodings[] = {
    {1, SampleEncoding::Ulaw, 8}, {2, SampleEncoding::Pcm, 8},    {3, SampleEncoding::Pcm, 16},
    {4, SampleEncoding::Pcm, 24},  {5, SampleEncoding::Pcm, 32},   {6, SampleEncoding::Float, 32},
    {7, SampleEncoding::Float, 64}, {27, SampleEncoding::Alaw, 8},
};

constexpr std::uint32_t kAuMagic = 0x2E736E64;  // ".snd"
// The six 32-bit fields at the front, and so also the smallest data offset OpenAsWave accepts.
constexpr std::size_t kAuHeaderBytes = 24;
// Not a multiple of 3: with 24-bit samples a full buffer holds 21845 samples and one byte over,
// which Refill carries into the next round.
constexpr std::size_t kStageBytes = 64 * 1024;

// Each byte is widened before its shift, since a promoted int would overflow at p[0] >= 0x80. The
// bytes 2E 73 6E 64 give 0x2E736E64.
std::uint32_t GetU32BE(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

// Takes unsigned decimal digits only: a sign, a space, a value past 32 bits or trailing text
// ("44100x") fails. With trailing text, out may already hold the leading number, so it counts only
// when the result is true.
bool Whole(std::string_view text, std::uint32_t& out) {
  if (text.empty()) return false;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), out);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// The 44-byte header of a WAVE file of this form: format tag 1 (PCM),
// 3 (float), 6 (A-law) or 7 (mu-law) with a 16-byte "fmt " chunk, the data
// size given (all ones: up to the end of the input).
std::vector<unsigned char> WaveHeader(const RawFormat& f, std::uint32_t dataBytes) {
  std::vector<unsigned char> h(44);
  const std::uint16_t tag = f.encoding == SampleEncoding::Float   ? 3
                            : f.encoding == SampleEncoding::Alaw  ? 6
                            : f.encoding == SampleEncoding::Ulaw ? 7
                                                                  : 1;
  // Bytes of one frame over all channels: 2 channels at 24 bits give 6.
  const std::uint16_t align = static_cast<std::uint16_t>(f.channels * f.bits / 8);
  std::memcpy(h.data(), "RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes, hence 44 - 8 = 36 plus the data. It stops at
  // all ones instead of wrapping to a small number when the data size is itself all ones.
  PutU32LE(h.data() + 4, dataBytes > UINT32_MAX - 36 ? UINT32_MAX : 36 + dataBytes);
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  PutU32LE(h.data() + 16, 16);
  PutU16LE(h.data() + 20, tag);
  PutU16LE(h.data() + 22, f.channels);
  PutU32LE(h.data() + 24, f.sampleRate);
  PutU32LE(h.data() + 28, f.sampleRate * align);
  PutU16LE(h.data() + 32, align);
  PutU16LE(h.data() + 34, f.bits);
  std::memcpy(h.data() + 36, "data", 4);
  PutU32LE(h.data() + 40, dataBytes);
  return h;
}

// What the samples need on their way to WAVE's form.
enum class Transform { None, Reverse, FlipSign };

// The input behind a prefix (a made header, or bytes already looked at),
// its samples turned into WAVE's form group by group.
class WaveView final : public File {
 public:
  // own: the prefix is the input's own first bytes, so that offsets and
  // the length are the input's.
  WaveView(std::unique_ptr<File> inner, std::vector<unsigned char> prefix, Transform transform,
           std::size_t group, bool own = false)
      : inner_(std::move(inner)), prefix_(std::move(prefix)), transform_(transform),
        group_(group), own_(own) {
    // Without a transform, reads go straight into the caller's buffer and no staging memory is
    // taken.
    if (transform_ != Transform::None) stage_.resize(kStageBytes);
  }

  // One call may cross from the prefix into the input. ReadBlock and ReadByte both go through
  // here, which keeps prefixAt_ and position_ right for them too.
  std::size_t ReadSome(void* data, std::size_t count) override {
    auto* out = static_cast<unsigned char*>(data);
    std::size_t done = 0;
    // The prefix first.
    if (prefixAt_ < prefix_.size()) {
      const std::size_t n = std::min(count, prefix_.size() - prefixAt_);
      std::memcpy(out, prefix_.data() + prefixAt_, n);
      prefixAt_ += n;
      done += n;
    }
    if (done < count) {
      if (transform_ == Transform::None) {
        done += inner_->ReadSome(out + done, count - done);
      } else {
        done += Transformed(out + done, count - done);
      }
    }
    position_ += static_cast<std::int64_t>(done);
    return done;
  }
  bool ReadBlock(void* data, std::size_t count) override {
    return count != 0 && ReadSome(data, count) == count;
  }
  bool Skip(std::uint64_t count) override {
    // The inner input may be skipped directly only when the view stands exactly where it does.
    // With prefix bytes unserved, or staged bytes read ahead, that would drop the wrong bytes.
    if (transform_ != Transform::None || prefixAt_ < prefix_.size()) return File::Skip(count);
    const std::int64_t before = inner_->Tell();
    const bool skipped = inner_->Skip(count);
    const std::int64_t after = inner_->Tell();
    // Counts what the input says it moved, so a skip that stops early adds only the bytes passed.
    // If its Tell gives no usable answer, the full count is assumed.
    position_ += before >= 0 && after >= before ? after - before : static_cast<std::int64_t>(count);
    return skipped;
  }
  int ReadByte() override {
    unsigned char byte;
    return ReadSome(&byte, 1) == 1 ? byte : -1;
  }
  std::string LastError() const override { return inner_->LastError(); }
  bool WriteBlock(const void*, std::size_t) override { return false; }
  bool Flush() override { return false; }
  bool Seek(std::int64_t) override { return false; }
  std::int64_t Tell() override {
    // Behind a made header the offset is the number of bytes handed out, header included.
    if (!own_) return position_;
    const std::int64_t at = inner_->Tell();
    // The input is ahead by the prefix bytes not yet served: after four bytes were looked at it
    // stands at 4, and the view reports 0.
    return at < 0 ? -1 : at - static_cast<std::int64_t>(prefix_.size() - prefixAt_);
  }
  std::int64_t Length() override { return own_ ? inner_->Length() : -1; }
  bool Close() override { return inner_->Close(); }

 private:
  // Whole groups from the staging buffer, refilled from the input; a part
  // of a group at the end of the input is handed on as it is.
  std::size_t Transformed(unsigned char* out, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
      if (stageAt_ == ready_) {
        if (ended_) break;
        Refill();
        // A refill at the end of the input can bring nothing, and without this check the loop
        // would never finish.
        if (stageAt_ == ready_) break;
      }
      const std::size_t n = std::min(count - done, ready_ - stageAt_);
      std::memcpy(out + done, stage_.data() + stageAt_, n);
      stageAt_ += n;
      done += n;
    }
    return done;
  }
  // Called only when stageAt_ has reached ready_, so overwriting the front loses no converted
  // byte.
  void Refill() {
    // The bytes of an unfinished group move to the front.
    const std::size_t kept = held_ - ready_;
    std::memmove(stage_.data(), stage_.data() + ready_, kept);
    held_ = kept;
    stageAt_ = ready_ = 0;
    const std::size_t got = inner_->ReadSome(stage_.data() + held_, stage_.size() - held_);
    // A short read is taken as the end, after which the input is not read again.
    if (got < stage_.size() - held_) ended_ = true;
    held_ += got;
    // Before the end, an unfinished group is held back for the next refill. At the end all of it
    // is released, but only whole groups are converted: 10 bytes in groups of 4 give 8 reversed
    // and 2 unchanged.
    ready_ = ended_ ? held_ : held_ - held_ % group_;
    const std::size_t whole = ready_ - ready_ % group_;
    for (std::size_t i = 0; i < whole; i += group_) {
      if (transform_ == Transform::Reverse) {
        std::reverse(stage_.data() + i, stage_.data() + i + group_);
      } else {
        // The group is 1 here, so each byte is visited. Flipping the top bit adds 128 modulo 256:
        // -128 becomes 0, 0 becomes 128 and 127 becomes 255.
        stage_[i] ^= 0x80u;
      }
    }
  }

  std::unique_ptr<File> inner_;
  std::vector<unsigned char> prefix_;
  std::size_t prefixAt_ = 0;
  Transform transform_;
  std::size_t group_;
  bool own_;
  std::vector<unsigned char> stage_;
  // stageAt_ <= ready_ <= held_ holds throughout: bytes up to stageAt_ are handed out, those up to
  // ready_ are converted and waiting, and those up to held_ are an unfinished group still in input
  // order.
  std::size_t stageAt_ = 0, ready_ = 0, held_ = 0;
  bool ended_ = false;
  std::int64_t position_ = 0;
};

// Reads exactly count bytes; the number read.
std::size_t ReadFully(File& file, unsigned char* out, std::size_t count) {
  // A read may give less than was asked, so it is repeated until one gives nothing. The callers
  // then tell the end of the input from a failure by LastError.
  std::size_t done = 0;
  while (done < count) {
    const std::size_t n = file.ReadSome(out + done, count - done);
    if (n == 0) break;
    done += n;
  }
  return done;
}

Status ReadError(File& file, const char* what) {
  const std::string error = file.LastError();
  return Status::FileError(std::string(what) + (error.empty() ? "" : ": " + error));
}

}  // namespace

// out is written only after every part has passed, so a failed call leaves it as it was.
Status ParseRawFormat(std::string_view text, RawFormat& out) {
  const std::size_t first = text.find(':');
  if (first == std::string_view::npos) {
    return Status::InvalidArgument("ENCODING:RATE[:CHANNELS] is wanted");
  }
  const std::string_view name = text.substr(0, first);
  const RawName* found = nullptr;
  for (const RawName& r : kRawNames) {
    if (name == r.name) found = &r;
  }
  if (found == nullptr) {
    return Status::InvalidArgument(
        "the encoding is one of pcm8, pcm16, pcm24, pcm32, float32, float64, ulaw, alaw");
  }
  std::string_view rest = text.substr(first + 1);
  const std::size_t second = rest.find(':');
  std::uint32_t rate = 0, channels = 1;
  // Without a second colon, second is npos and substr takes all the rest.
  if (!Whole(rest.substr(0, second), rate) || rate < 8000 || rate > 768000) {
    return Status::InvalidArgument("the rate is a whole number of Hz from 8000 to 768000");
  }
  // Left out, the channels stay 1; an empty part ("pcm16:8000:") or a further colon is refused by
  // Whole.
  if (second != std::string_view::npos &&
      (!Whole(rest.substr(second + 1), channels) || channels < 1 || channels > 8)) {
    return Status::InvalidArgument("the channels are 1 to 8");
  }
  out.encoding = found->encoding;
  out.bits = found->bits;
  out.sampleRate = rate;
  out.channels = static_cast<std::uint16_t>(channels);
  return Status();
}

Status OpenAsWave(std::unique_ptr<File> input, const RawFormat* raw, std::unique_ptr<File>& wave) {
  // Cleared first, so that wave is null after any failure; the input is owned here and goes with
  // it.
  wave.reset();
  if (!input) return Status::InvalidArgument("no input");
  if (raw != nullptr) {
    // Nothing is read beforehand: the first input byte is already a sample, and samples are taken
    // to be in WAVE's byte order. The length is unknown, so the data size is all ones.
    wave = std::make_unique<WaveView>(std::move(input), WaveHeader(*raw, UINT32_MAX),
                                      Transform::None, 1);
    return Status();
  }
  unsigned char head[kAuHeaderBytes];
  const std::size_t got = ReadFully(*input, head, 4);
  if (got < 4 || GetU32BE(head) != kAuMagic) {
    // Input shorter than four bytes, even empty, is passed on as it is unless the input reports an
    // error.
    if (got < 4 && !input->LastError().empty()) return ReadError(*input, "cannot be read");
    // The bytes looked at go first, then the rest as it is (no seeking,
    // which a pipe cannot do).
    wave = std::make_unique<WaveView>(std::move(input), std::vector<unsigned char>(head, head + got),
                                      Transform::None, 1, true);
    return Status();
  }
  if (ReadFully(*input, head + 4, kAuHeaderBytes - 4) < kAuHeaderBytes - 4) {
    if (!input->LastError().empty()) return ReadError(*input, "error reading the .au header");
    return Status::FileError("the input ends inside the .au header");
  }
  const std::uint32_t offset = GetU32BE(head + 4);
  const std::uint32_t size = GetU32BE(head + 8);
  const std::uint32_t code = GetU32BE(head + 12);
  const std::uint32_t rate = GetU32BE(head + 16);
  const std::uint32_t channels = GetU32BE(head + 20);
  // The offset counts from the start of the file. A smaller one would make the unsigned
  // subtraction in the skip below wrap to a huge count.
  if (offset < kAuHeaderBytes) {
    return Status::FileError(".au data offset " + DecimalText(static_cast<std::int64_t>(offset)) +
                             ", below 24");
  }
  const AuEncoding* encoding = nullptr;
  for (const AuEncoding& e : kAuEncodings) {
    if (e.code == code) encoding = &e;
  }
  if (encoding == nullptr) {
    return Status::Unsupported(
        ".au encoding " + DecimalText(static_cast<std::int64_t>(code)) +
        "; 1 (mu-law), 2 to 5 (linear), 6, 7 (float) and 27 (A-law) are read");
  }
  // Checked on the full 32 bits, before the channels are narrowed to 16 for the form.
  if (channels < 1 || channels > WaveReader::kMaxChannels) {
    return Status::Unsupported(".au file of " + DecimalText(static_cast<std::int64_t>(channels)) +
                               " channels; 1 to 8 are read");
  }
  if (rate == 0) return Status::FileError(".au sample rate of 0");
  // The annotation between the header and the samples is skipped.
  if (!input->Skip(offset - kAuHeaderBytes)) {
    if (!input->LastError().empty()) return ReadError(*input, "error reading the .au header");
    return Status::FileError("the input ends inside the .au header");
  }
  const RawFormat form{encoding->encoding, encoding->bits, rate,
                       static_cast<std::uint16_t>(channels)};
  const std::size_t bytes = encoding->bits / 8;
  // Big-endian samples, 8-bit linear ones signed: reversed, or the sign bit
  // flipped into WAVE's unsigned byte.
  const Transform transform = encoding->encoding == SampleEncoding::Pcm && bytes == 1
                                  ? Transform::FlipSign
                              : bytes > 1 ? Transform::Reverse
                                          : Transform::None;
  // A group is one channel's value, not a frame, because the byte order is turned within each
  // value. The size goes into the header as given: 1000 makes a RIFF size of 1036.
  wave = std::make_unique<WaveView>(std::move(input), WaveHeader(form, size), transform, bytes);
  return Status();
}

}  // namespace dialwav
